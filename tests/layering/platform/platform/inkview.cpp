// fixture
#include "../src/core/Globals.h"
