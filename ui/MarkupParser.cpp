#include "ui/MarkupParser.h"
