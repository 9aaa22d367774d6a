/*
 * Gives each kind of assignment target its lower-case name as a static string; a value outside the
 * enumeration also yields "new_var".
 */
#include "interpreter/statements/assignment_target.hpp"

namespace kx {

const char* target_kind_name(TargetKind k) {
    switch (k) {
        case TargetKind::NewVar: return "new_var";
        case TargetKind::ExistingVar: return "existing_var";
        case TargetKind::Attribute: return "attribute";
        case TargetKind::Subscript: return "subscript";
        case TargetKind::UserSubscript: return "user_subscript";
    }
    return "new_var";
}

}  // namespace kx
