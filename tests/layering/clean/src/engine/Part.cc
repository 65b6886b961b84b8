// fixture
#include "synth/sub/Voice.hpp"
#include "effects/Echo.cpp"
