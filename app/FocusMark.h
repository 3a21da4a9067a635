// A visible mark of the keyboard focus for the lists and the log, which the style leaves unmarked.
#pragma once

class QAbstractScrollArea;

// While it has the focus, the area's frame is drawn as a border in the highlight colour.
void MarkFocus(QAbstractScrollArea& area);
