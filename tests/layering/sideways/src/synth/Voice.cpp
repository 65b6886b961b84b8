// fixture
#include "effects/Effect.h"
