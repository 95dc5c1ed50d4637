#include "cuxtool/dispatch.h"

namespace cuxtool {

// One line per command whose handler is built, e.g.
//     {"cryptounits", &cuxfuncs::Dlist},
// The names are those of the command table (commands.cpp); a table name that
// is missing here is reported as an unrecognised command.
const std::vector<Dispatch>& DispatchTable() {
    static const std::vector<Dispatch> table = {
        {"mks", &cuxfuncs::Mklist},
        {"mk-add", &cuxfuncs::Mkadd},
        {"mk-rm", &cuxfuncs::Mkrm},
        {"sigkeys", &cuxfuncs::Skeylist},
        {"sigkey-add", &cuxfuncs::Skeyadd},
        {"sigkey-rm", &cuxfuncs::Skeyrm},
        {"sigkey-sel", &cuxfuncs::Skeysel},
        {"cryptounits", &cuxfuncs::Dlist},
        {"cryptounit-add", &cuxfuncs::Dadd},
        {"cryptounit-rm", &cuxfuncs::Dremove},
    };
    return table;
}

}  // namespace cuxtool
