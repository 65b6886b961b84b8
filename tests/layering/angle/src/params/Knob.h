// fixture
#include <dsp/Filter.h>
