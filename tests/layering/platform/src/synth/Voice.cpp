// fixture
#include "platform/inkview.h"
