#pragma once
// The capture editor and its drawing controls: the full-screen window over
// the frozen desktop, the selection frame with its eight handles, the canvas
// that records and paints the marks, the growing text editor and the colour
// swatches. The skin "ScrCaptureWnd" places them; the shared selection,
// colour and font size live in ScreenCaptureContext.
//
// Thread: the UI thread.
#include <QAbstractButton>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <list>
#include <vector>

#include "capture/screen_capture.h"
#include "platform/desktop/x11_desktop.h"
#include "ui/dui_window.h"

class CScrCaptureWnd;

// The drawing surface over the selection: marks in drawing order.
class CCanvasUI final : public QWidget {
 public:
  explicit CCanvasUI(QWidget* parent);
  void addMark(const CanvasMark& mark);
  void undoLast();
  [[nodiscard]] const std::list<CanvasMark>& marks() const { return marks_; }
  // Every finished mark shifted by (-dx, -dy).
  void drawMarks(QPainter& painter, int dx, int dy) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  [[nodiscard]] CScrCaptureWnd* editor() const;
  std::list<CanvasMark> marks_;
  CanvasMark working_;
  bool drawing_ = false;
};

// The selection frame: its rectangle is the selection grown by the handle size.
class CCanvasContainerUI final : public QWidget {
 public:
  explicit CCanvasContainerUI(QWidget* parent);
  [[nodiscard]] int handleSize() const { return handle_; }
  // The handle under a point of the control (0 to 8, 4 the inside that moves).
  [[nodiscard]] int hitTest(const QPoint& p) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  [[nodiscard]] QRect handleRect(int index, bool forHit) const;
  int handle_ = 4;
  int hit_ = -1;
  bool dragging_ = false;
  QPoint anchor_, last_;
};

// The text editor of a text mark; grows with its text up to the selection's edge.
class CCanvasEditUI final : public QPlainTextEdit {
 public:
  explicit CCanvasEditUI(QWidget* parent);
  void setMark(const CanvasMark& mark, int maxWidth, int maxHeight);
  // The mark with the text as shown: lines wrapped to the width, each ending in "\r".
  [[nodiscard]] CanvasMark getMark() const { return mark_; }
  void setColour(QRgb colour);
  void setFontIndex(int index);
  void autoSize();

 private:
  CanvasMark mark_;
  int maxWidth_ = 0, maxHeight_ = 0;
};

// A colour swatch: framed in white while hot or chosen.
class CColorOptionUI final : public QAbstractButton {
 public:
  explicit CColorOptionUI(QWidget* parent);
  void setColour(QRgb colour) { colour_ = colour; update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRgb colour_ = 0xFF000000;
  bool hot_ = false;
};

class CScrCaptureWnd final : public CDuiWnd {
 public:
  CScrCaptureWnd();

  // False when start-up failed (a skin control missing, no window listed).
  [[nodiscard]] bool ready() const { return ready_; }
  // The selection with its marks to `path`, and to the clipboard when asked.
  bool save(const std::u16string& path, bool clipboard);
  void relayout();
  [[nodiscard]] int tool() const { return tool_; }
  [[nodiscard]] bool selected() const { return selected_; }
  [[nodiscard]] bool textEditing() const { return editing_; }
  [[nodiscard]] int dpi() const { return dpi_; }
  [[nodiscard]] const QImage& frozen() const { return frozen_; }
  [[nodiscard]] const std::vector<platform::TopWindow>& windowList() const { return windows_; }
  [[nodiscard]] CCanvasUI* canvas() const { return canvas_; }
  // The canvas's new text mark.
  void showCanvasEdit(const CanvasMark& mark);
  void commitText(bool keep);
  // The hover rule of the selecting state for a window point.
  void hover(const QPoint& p);
  void OnClick(const QString& name);

 protected:
  void InitWindow() override;
  QWidget* CreateControl(const QString& className, QWidget* parent) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void backToSelecting(const QPoint& at);
  void placeToolbars();
  void chooseColour(int index);
  void chooseFont(int index);

  bool ready_ = false;
  int dpi_ = 96;
  QImage frozen_;
  std::vector<platform::TopWindow> windows_;
  uint32_t hovered_ = 0;
  QPoint press_;
  bool pressed_ = false;
  bool selected_ = false;
  int tool_ = -1;
  bool editing_ = false;
  QWidget* toolbar_ = nullptr;
  QWidget* colorToolbar_ = nullptr;
  QWidget* labDisplayColor_ = nullptr;
  QAbstractButton* btnDisplayFont_ = nullptr;
  CCanvasContainerUI* container_ = nullptr;
  CCanvasUI* canvas_ = nullptr;
  CCanvasEditUI* edit_ = nullptr;
};
