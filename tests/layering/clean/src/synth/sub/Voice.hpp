// fixture
#include "../../dsp/Filter.h"
#include "params/Knob.h"
