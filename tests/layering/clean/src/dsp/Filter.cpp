// fixture
#include "Filter.h"
#include <vector>
