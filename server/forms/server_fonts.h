// The fonts of the server's windows. Each asks for the Japanese family the
// windows were drawn with first and then for its IPA stand-in, so the look
// is the same where that family is installed and close to it elsewhere.
#pragma once

#include <QFont>

// The proportional font of every form (12 pixels) is the one all programs share.
#include "common/widgets/form_style.h"

namespace server {

// The fixed-pitch font of the main memo: 12 pixels.
QFont FixedFont();

// A fixed-pitch font that draws U+005C as a backslash (Latin families), at
// the size of FixedFont: for that one character where the Japanese families
// draw a yen sign in its place.
QFont BackslashFont();

// The live view's table: a Latin fixed-pitch family first, so that U+005C is
// a backslash in every cell, and the memo's Japanese families for what it
// lacks; the size of FixedFont.
QFont TableFont();

}  // namespace server
