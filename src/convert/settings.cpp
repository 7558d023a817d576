// The settings calls of the library's interface.
#include "convert/settings.h"

#include "kalvenor.h"

int english_messages = 0;
int look_enabled = 1;

extern "C" void kalvenor_set_english(int english) { english_messages = english; }

extern "C" int kalvenor_is_english(void) { return english_messages; }

extern "C" void kalvenor_set_look(int enabled) { look_enabled = enabled; }
