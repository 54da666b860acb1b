#include "dialogue.h"
#include "platform.h"

int main() { return dialogue(platform::standard_console()); }
