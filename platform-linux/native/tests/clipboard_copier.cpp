// Copies the PNG file named on the command line through the native module, hands the clipboard
// over as the application does when it quits, and exits: the copying process of the survival test.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>

#include "platform-linux/native/bridge.h"

int main(int argc, char** argv) {
    if (argc != 2 || !gtk_init_check(nullptr, nullptr))
        return 1;
    std::ifstream in(argv[1], std::ios::binary);
    std::string png{std::istreambuf_iterator<char>(in), {}};
    if (!vq_pasteboard_write_png(reinterpret_cast<const uint8_t*>(png.data()),
                                 static_cast<intptr_t>(png.size())))
        return 2;
    vq_pasteboard_hand_over();
    std::puts("handed over");
    return 0;
}
