#include <cstdio>

#include "platform/console/keyboard.h"
#include "driver/uiacq_main.h"

void wait_for_key() {
    // Drop the key presses made while the program ran. End of input is no
    // key press to drop: it stays, and ends the wait below at once.
    while (keyboard_key_waiting()) {
        if (keyboard_read_key() == KEYBOARD_END_OF_INPUT) break;
    }
    std::fputs("Press any key...\n", stdout);
    std::fflush(stdout);
    // The key press that ends the wait stays unread.
    while (!keyboard_key_waiting()) {
    }
}
