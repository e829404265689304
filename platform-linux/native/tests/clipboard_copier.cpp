// The copying process of the survival tests: copies through the native module, hands the
// clipboard over as the application does when it quits, and exits.
//   copier png FILE    copies the PNG file's bytes
//   copier text TEXT   copies the text
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>

#include "platform-linux/native/bridge.h"

int main(int argc, char** argv) {
    if (argc != 3 || !gtk_init_check(nullptr, nullptr))
        return 1;
    std::string kind = argv[1];
    std::string bytes = argv[2];
    if (kind == "png") {
        std::ifstream in(argv[2], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    auto length = static_cast<intptr_t>(bytes.size());
    bool copied = kind == "png" ? vq_pasteboard_write_png(data, length)
                                : vq_pasteboard_write_text(data, length);
    if (!copied)
        return 2;
    vq_pasteboard_hand_over();
    std::puts("handed over");
    return 0;
}
