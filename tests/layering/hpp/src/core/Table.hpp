// fixture
#include "params/Knob.h"
