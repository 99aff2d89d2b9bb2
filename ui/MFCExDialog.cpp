#include "ui/MFCExDialog.h"
