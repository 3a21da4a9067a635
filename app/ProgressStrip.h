// A slim bar of how far a run has come: a frame filled from the left in the highlight colour.
// Drawn here rather than by the style, whose progress bars animate all the time a run goes on
// and so repaint the window at every pass of the event loop.
#pragma once

#include <QWidget>

class ProgressStrip : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressStrip(int maximum, QWidget* parent = nullptr);

  // Sets the share done, value of maximum (clamped); repaints only where the fill moves.
  void setValue(int value);
  int value() const { return Value; }
  int maximum() const { return Maximum; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Pixels of the fill for value.
  int FillWidth(int value) const;

  int Maximum;
  int Value = 0;
};
