#include "keyboard.h"
#include "uiacq_main.h"

int main() {
    keyboard_open();
    return uiacq_main();
}
