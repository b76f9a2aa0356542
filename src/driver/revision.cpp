#include "driver/revision.h"

#include <string>

#include "driver/build_settings.h"

namespace driver {

const RevisionRecord RevisionInfo = {
    "1997-11-13",
    "16:39:57",
    27,
    "2.1",
    "Valkor",
    "VALKR",
    "in ontwikkeling",
    VALKR_SETTING_PROGRAMMER,
    VALKR_SETTING_COPYRIGHT,
};

const ContactRecord ContactInfo = {
    VALKR_SETTING_CONTACT_NAME,
    VALKR_SETTING_CONTACT_BBS,
    VALKR_SETTING_CONTACT_FIDO,
    VALKR_SETTING_CONTACT_EMAIL,
};

// The build checks these too; this keeps a hand-edited header honest.
static_assert(std::char_traits<char>::length(VALKR_SETTING_CONTACT_NAME) <= 52);
// 42 is the box's 53 columns less a blank and a ten-character label.
static_assert(std::char_traits<char>::length(VALKR_SETTING_CONTACT_BBS) <= 42);
static_assert(std::char_traits<char>::length(VALKR_SETTING_CONTACT_FIDO) <= 42);
static_assert(std::char_traits<char>::length(VALKR_SETTING_CONTACT_EMAIL) <= 42);

}  // namespace driver
