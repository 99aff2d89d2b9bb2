#include "ui/MessageBoxEx.h"
