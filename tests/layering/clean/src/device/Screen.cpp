// fixture
#include "engine/Part.cc"
#include "inkview.h"
