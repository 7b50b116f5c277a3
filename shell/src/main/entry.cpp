/*
 * Hands control to the shell's entry routine, which never returns.
 */
#include "main/shell.hpp"

int main() {
    velto_desktop::main();
}
