// fixture
#include "engine/Master.h"
