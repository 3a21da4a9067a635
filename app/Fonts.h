// The fonts of the two windows. The designs name fonts of another desktop; each is asked for by
// its own name first and then by the nearest free font with the same metrics, so the captions and
// columns keep their widths. Sizes are in pixels, as the window geometry is.
#pragma once

#include <QFont>

// The window font: a plain sans serif, 11 pixels high.
QFont WindowFont();

// The window font in bold, for "&ZIP-Inhalt " and "&Entpacken".
QFont BoldWindowFont();

// The bold Arial of the buttons that manage the list and the target, 12 pixels high.
QFont ButtonFont();

// The fixed-pitch font of the log, 13 pixels high, so that the columns of a contents listing
// line up.
QFont LogFont();
