// INCOMPLETE: the chat is not written yet; F10 does nothing until it is.
#include "door/door_chat.h"

void door_chat() {}
