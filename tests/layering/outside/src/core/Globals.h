// fixture
#include "../../tests/support/TestSupport.h"
