// Standard signature interface over signed messages (message || signature):
// the three calls are declared, with their contracts, in <zor/api.h>.
#pragma once
#include <zor/api.h>
