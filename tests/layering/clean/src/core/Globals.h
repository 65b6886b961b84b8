// fixture
#pragma once
#include <cstdio>
