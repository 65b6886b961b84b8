// fixture
#include "inkview.h"
