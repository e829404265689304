// Every command declared so far, family by family; the catalogue orders them by number.
#pragma once

#include "app/src/ipc/catalogue.hpp"

namespace pimo_capture_lib::commands {

void declare_all(ipc::Catalogue& catalogue);

}  // namespace pimo_capture_lib::commands
