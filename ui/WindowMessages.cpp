#include "ui/WindowMessages.h"
