// fixture
#include "core/Globals.h"
