/*
 * Runs the screen capture editor: it shows a frozen picture of the desktop, lets the user pick an
 * area, draw on it, and save or finish. The window first follows the pointer over the known
 * windows or a dragged rectangle; releasing the left button fixes the selection and brings up the
 * frame and the toolbar. From then on the frame resizes or moves the selection, the canvas
 * collects marks, and a text mark passes through the edit box before it joins them. Selection,
 * colour and font size live in the shared ScreenCaptureContext, so a change to the selection must
 * be followed by relayout. Marks are kept in the window's coordinates, which lets the same list be
 * drawn on screen and into the saved picture.
 */
#include "capture/capture_wnd.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextBlock>

#include <algorithm>

#include "lang/language_table.h"
#include "log/log.h"
#include "ui/custom_controls.h"
#include "ui/file_dialog.h"
#include "ui/qt_text.h"
#include "util/time_text.h"

namespace {

// Black with alpha 0x4F, 79 of 255, so about 31 percent. It must be turned into a colour with
// fromRgba, as fromRgb would drop the alpha.
constexpr QRgb kDim = 0x4F000000;

ScreenCaptureContext& ctx() { return ScreenCaptureContext::instance(); }

// The selection in the editor's own coordinates.
QRect selectionInWindow() { return ctx().selection().translated(-ctx().desktop.topLeft()); }


// Null when the widget does not stand in a capture window; callers test for it.
CScrCaptureWnd* editorOf(const QWidget* w) { return dynamic_cast<CScrCaptureWnd*>(w->window()); }

// Lengths are given for 96 dpi. The integer division cuts off: 14 at 120 dpi is 17, not 17.5.
int scaled(int value, int dpi) { return value * dpi / 96; }

}  // namespace

// ---- the canvas ---------------------------------------------------------------------------

CCanvasUI::CCanvasUI(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::CrossCursor);
  setAttribute(Qt::WA_TranslucentBackground);
}

CScrCaptureWnd* CCanvasUI::editor() const { return editorOf(this); }

void CCanvasUI::addMark(const CanvasMark& mark) {
  marks_.push_back(mark);
  update();
}

void CCanvasUI::undoLast() {
  if (!marks_.empty()) marks_.pop_back();
  update();
}

// dx and dy are where the painter's origin lies in window coordinates: the canvas's own corner on
// screen, the selection's corner when saving.
void CCanvasUI::drawMarks(QPainter& painter, int dx, int dy) const {
  for (const CanvasMark& m : marks_) m.draw(painter, dx, dy);
}

void CCanvasUI::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPoint origin = mapTo(window(), QPoint(0, 0));
  drawMarks(p, origin.x(), origin.y());
  // The mark still being drawn is not in the list yet; painted last, it lies above the finished
  // ones.
  if (drawing_) working_.draw(p, origin.x(), origin.y());
}

void CCanvasUI::mousePressEvent(QMouseEvent* event) {
  CScrCaptureWnd* e = editor();
  const QPoint at = mapTo(window(), event->position().toPoint());
  // A press starts a mark only with the left button, a chosen tool (not -1) and a point inside the
  // selection. Otherwise the ignored event travels on to the parent widget.
  if (event->button() != Qt::LeftButton || !e || drawing_ || e->tool() < 0 || !selectionInWindow().contains(at)) {
    event->ignore();  // the frame moves the selection
    return;
  }
  working_ = CanvasMark{};
  working_.tool = e->tool();
  working_.startX = working_.endX = at.x();
  working_.startY = working_.endY = at.y();
  // Colour, font size and dpi are copied at the press, so a later choice in the toolbar leaves
  // finished marks as they are.
  working_.colour = ctx().currentColour();
  working_.fontIndex = ctx().fontIndex;
  working_.dpi = e->dpi();
  drawing_ = true;
}

void CCanvasUI::mouseMoveEvent(QMouseEvent* event) {
  if (!drawing_) {
    event->ignore();
    return;
  }
  const QRect s = selectionInWindow();
  const QPoint at = mapTo(window(), event->position().toPoint());
  // The end point stays within the selection even when the pointer leaves it. The upper limit is
  // left plus width, one past the last pixel, because QRect::right() would be one less.
  working_.endX = std::clamp(at.x(), s.left(), s.left() + s.width());
  working_.endY = std::clamp(at.y(), s.top(), s.top() + s.height());
  update();
}

void CCanvasUI::mouseReleaseEvent(QMouseEvent* event) {
  if (!drawing_) {
    event->ignore();
    return;
  }
  drawing_ = false;
  // For text the drag only supplies the start point. The mark joins the list later, when
  // commitText takes it from the edit box; the other tools are finished here.
  if (working_.tool == CanvasMark::kText) {
    if (CScrCaptureWnd* e = editor()) e->showCanvasEdit(working_);
  } else {
    addMark(working_);
  }
  update();
}

// ---- the frame ---------------------------------------------------------------------------------

CCanvasContainerUI::CCanvasContainerUI(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
}

// Squares 2i x 2i: corners in the control's corners, the middle ones centred on a side.
QRect CCanvasContainerUI::handleRect(int index, bool forHit) const {
  // Handles are numbered by rows, 0 top left, 4 the centre, 8 bottom right. With handle_ 3 and a
  // width of 100, the left column is x 0 to 5, the right one 94 to 99 and the middle one 47 to 52
  // when painted. For hits the middle widens to 3 to 96, so the whole side can be grabbed and not
  // just its square.
  const int i = handle_, w = width(), h = height();
  const int cx = w / 2, cy = h / 2;
  const int col = index % 3, row = index / 3;
  auto span = [&](int which, int size, int centre) -> std::pair<int, int> {
    if (which == 0) return {0, 2 * i};
    if (which == 2) return {size - 2 * i, size};
    return forHit ? std::pair{i, size - i} : std::pair{centre - i, centre + i};
  };
  const auto [x0, x1] = span(col, w, cx);
  const auto [y0, y1] = span(row, h, cy);
  return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

int CCanvasContainerUI::hitTest(const QPoint& p) const {
  // The widened sides overlap the corners, and on a small frame handles overlap each other;
  // counting down lets the higher index win. The centre is left out because its area covers the
  // inside; it is the answer when nothing else matches.
  for (int k = 8; k >= 0; --k) {
    if (k != 4 && handleRect(k, true).contains(p)) return k;
  }
  // A frame against the screen's edge still offers the side that touches it.
  const QWidget* root = window();
  const QRect r(mapTo(root, QPoint(0, 0)), size());
  const int i = handle_;
  if (root->height() - (r.top() + r.height()) < 20 && p.y() >= height() - 2 * i) return 7;
  if (root->width() - (r.left() + r.width()) < 20 && p.x() >= width() - 2 * i) return 5;
  if (r.left() < 20 && p.x() < 2 * i) return 3;
  if (r.top() < 20 && p.y() < 2 * i) return 1;
  return 4;
}

void CCanvasContainerUI::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor c(0x1e, 0x90, 0xff);
  p.setPen(QPen(c, 1));
  p.setBrush(Qt::NoBrush);
  // The control is larger than the selection by handle_ on all sides, so this inset puts the line
  // on the selection's edge. The extra 1 is there because drawRect with a one-pixel pen paints one
  // pixel beyond the width and height.
  p.drawRect(rect().adjusted(handle_, handle_, -handle_ - 1, -handle_ - 1));
  for (int k = 0; k < 9; ++k)
    if (k != 4) p.fillRect(handleRect(k, false), c);
}

void CCanvasContainerUI::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // Ignored so that the right button reaches the window, which uses it to cancel or to select
    // anew.
    event->ignore();
    return;
  }
  const QPoint p = event->position().toPoint();
  hit_ = hitTest(p);
  dragging_ = true;
  last_ = mapTo(window(), p);
  const QRect s = selectionInWindow();
  const QPoint br(s.left() + s.width(), s.top() + s.height());
  // The anchor is the point that stays put while the handle moves: the opposite corner for a
  // corner, and for a side a corner on the opposite side. Handle 2, top right, therefore keeps the
  // bottom left. A move of the whole selection (4) does not use it.
  switch (hit_) {
    case 0: case 1: case 3: anchor_ = br; break;
    case 2: case 5: anchor_ = QPoint(s.left(), br.y()); break;
    case 6: case 7: anchor_ = QPoint(br.x(), s.top()); break;
    default: anchor_ = s.topLeft(); break;
  }
}

void CCanvasContainerUI::mouseMoveEvent(QMouseEvent* event) {
  const QPoint local = event->position().toPoint();
  if (!dragging_) {
    static const Qt::CursorShape kCursors[9] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                                Qt::SizeHorCursor,   Qt::SizeAllCursor, Qt::SizeHorCursor,
                                                Qt::SizeBDiagCursor, Qt::SizeVerCursor, Qt::SizeFDiagCursor};
    setCursor(kCursors[hitTest(local)]);
    return;
  }
  const QPoint p = mapTo(window(), local);
  ScreenCaptureContext& c = ctx();
  const QRect d(QPoint(0, 0), c.desktop.size());
  const int dw = d.width(), dh = d.height();
  // The insets are the selection's distances from the desktop's edges. Taking the smaller and
  // larger of pointer and anchor lets a drag cross the anchor without a negative width. On a
  // desktop 1920 wide with the anchor at 300, the pointer at 500 gives insets 300 and 1420, and at
  // 100 gives 100 and 1620. A pointer outside the desktop is cut to 0.
  auto horizontal = [&] {
    c.insetLeft = std::max(0, std::min(p.x(), anchor_.x()));
    c.insetRight = std::max(0, dw - std::max(p.x(), anchor_.x()));
  };
  auto vertical = [&] {
    c.insetTop = std::max(0, std::min(p.y(), anchor_.y()));
    c.insetBottom = std::max(0, dh - std::max(p.y(), anchor_.y()));
  };
  switch (hit_) {
    case 3: case 5: horizontal(); break;
    case 1: case 7: vertical(); break;
    case 0: case 2: case 6: case 8: horizontal(); vertical(); break;
    case 4: {
      const int dx = p.x() - last_.x(), dy = p.y() - last_.y();
      // Against an edge the selection stops on that axis and still follows on the other.
      if (c.insetLeft + dx >= 0 && c.insetRight - dx >= 0) {
        // Opposite changes keep the width. A step that would push either inset below zero is
        // dropped whole: with insetLeft 5 and dx -8 the inset stays 5.
        c.insetLeft += dx;
        c.insetRight -= dx;
      }
      if (c.insetTop + dy >= 0 && c.insetBottom - dy >= 0) {
        c.insetTop += dy;
        c.insetBottom -= dy;
      }
      break;
    }
    default: break;
  }
  // Updated even when a step was refused, so the next step is measured from the pointer's latest
  // place.
  last_ = p;
  if (CScrCaptureWnd* e = editorOf(this)) e->relayout();
}

void CCanvasContainerUI::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) {
    event->ignore();
    return;
  }
  dragging_ = false;
}

// ---- the text editor -----------------------------------------------------------------------------

CCanvasEditUI::CCanvasEditUI(QWidget* parent) : QPlainTextEdit(parent) {
  setViewportMargins(0, 0, 0, 0);
  // autoSize computes the box from font metrics, so margins and scroll bars that would take room
  // are turned off. Without wrapping, the box shows the lines just as typed.
  document()->setDocumentMargin(0);
  setFrameShape(QFrame::Box);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setCursor(Qt::CrossCursor);
  // Typing both resizes the box and refreshes the text held in mark_, which is what getMark hands
  // over later.
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] { autoSize(); });
}

void CCanvasEditUI::setColour(QRgb colour) {
  mark_.colour = colour;
  setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; border: 1px dashed %1; }")
                    .arg(QColor::fromRgb(colour).name()));
}

void CCanvasEditUI::setFontIndex(int index) {
  mark_.fontIndex = index;
  QFont f(markFontFamily());
  // Uses mark_.dpi, so the mark must be set before the font. autoSize comes last because it
  // measures with the new font.
  f.setPixelSize(scaled(fontPixelSize(index), mark_.dpi));
  setFont(f);
  autoSize();
}

void CCanvasEditUI::setMark(const CanvasMark& mark, int maxWidth, int maxHeight) {
  mark_ = mark;
  maxWidth_ = maxWidth;
  maxHeight_ = maxHeight;
  move(mark.startX, mark.startY);
  {
    // Quiet, because a textChanged here would run autoSize with the previous font. setFontIndex
    // below runs it once with everything in place.
    const QSignalBlocker quiet(this);
    setPlainText(QString::fromStdU16String(mark.text));
  }
  setColour(mark.colour);
  setFontIndex(mark.fontIndex);
}

void CCanvasEditUI::autoSize() {
  const QFontMetrics m(font());
  const int px = fontPixelSize(mark_.fontIndex);
  // Guards against a start point on the selection's very edge, where the room left is 0.
  const int W = std::max(1, maxWidth_), H = std::max(1, maxHeight_);
  const QString raw = toPlainText();
  int width = 0, height = 0;
  if (raw.isEmpty()) {
    // An empty box gets room for one letter plus some space, and the mark's text is cleared so
    // that nothing deleted stays behind in it.
    const int cx = m.horizontalAdvance(QLatin1Char('A')), cy = m.height();
    width = std::min(cx + cy + 4, W - 1);
    height = std::min(scaled(2 * px + 4, mark_.dpi) + 2, H - 1);
    mark_.text.clear();
  } else {
    const QStringList lines = raw.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& l : lines) widest = std::max(widest, m.horizontalAdvance(l));
    width = std::min(m.height() + widest + 4, W);
    // Lines wider than the room are broken for the picture; the edit box keeps them as typed.
    QString shown;
    // Counts the lines of the picture: the typed ones plus one for each break added below.
    int n = static_cast<int>(lines.size());
    for (const QString& l : lines) {
      if (m.horizontalAdvance(l) > W - 4) {
        QString piece;
        for (const QChar ch : l) {
          // Breaks between characters, not words. With room for 30 pixels and letters 10 wide,
          // "abcdefg" becomes "abc", "def" and "g", and n grows by 2. The test for an empty piece
          // keeps a character wider than the room on a line of its own and avoids empty lines.
          if (!piece.isEmpty() && m.horizontalAdvance(piece + ch) > W - 4) {
            shown += piece + QLatin1Char('\r');
            piece.clear();
            ++n;
          }
          piece += ch;
        }
        shown += piece + QLatin1Char('\r');
      } else {
        shown += l + QLatin1Char('\r');
      }
    }
    mark_.text = shown.toStdU16String();
    // One and a half font sizes per line, plus half a size and 4 pixels: at size 12 and 96 dpi one
    // line gives 28 and three lines give 64. The result is held below the room under the start
    // point.
    height = std::min(scaled(static_cast<int>((n * 1.5 + 0.5) * px + 4), mark_.dpi), H - 1);
  }
  // At least 8 x 8, so the box can still be seen when the start point is close to the selection's
  // edge.
  const QRect want(pos(), QSize(std::max(width, 8), std::max(height, 8)));
  if (want != geometry()) setGeometry(want);
}

// ---- the colour swatch ----------------------------------------------------------------------------

CColorOptionUI::CColorOptionUI(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  // Swatches under the same parent exclude each other, so choosing one turns the previous one off
  // and both emit toggled.
  setAutoExclusive(true);
  setFixedSize(16, 16);
}

void CColorOptionUI::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(colour_));
  if (hot_ || isChecked()) {
    p.setPen(Qt::white);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void CColorOptionUI::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CColorOptionUI::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---- the editor window -------------------------------------------------------------------------------

CScrCaptureWnd::CScrCaptureWnd() : CDuiWnd("ScrCaptureWnd", 1) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setMouseTracking(true);
}

// Maps the skin's class names to the editor's own controls. InitWindow casts to these types, so a
// name missing here would make it stop early.
QWidget* CScrCaptureWnd::CreateControl(const QString& className, QWidget* parent) {
  if (className == QStringLiteral("Canvas")) return new CCanvasUI(parent);
  if (className == QStringLiteral("CanvasContainer")) return new CCanvasContainerUI(parent);
  if (className == QStringLiteral("ColorOption")) return new CColorOptionUI(parent);
  if (className == QStringLiteral("CanvasEdit")) return new CCanvasEditUI(parent);
  return CDuiWnd::CreateControl(className, parent);
}

// Prepares the editor in a fixed order: find the controls, cover the desktop, list the windows,
// grab the screen, connect the buttons, then lay out an empty selection. If a control, a window or
// the picture is missing it logs and returns, and ready_ is not set.
void CScrCaptureWnd::InitWindow() {
  if (QScreen* s = QGuiApplication::primaryScreen()) dpi_ = static_cast<int>(s->logicalDotsPerInchX());
  const std::pair<const char*, QString> tips[] = {
      {"optCaptureRectangle", uiText("captureRectangle", "矩形工具")},
      {"optCaptureEllipse", uiText("captureEllipse", "椭圆工具")},
      {"optCaptureArrow", uiText("captureArrow", "箭头工具")},
      {"optCaptureText", uiText("captureText", "文字工具")},
      {"btnUndo", uiText("captureUndo", "撤销编辑")},
      {"btnSave", uiText("captureSave", "保存截图")},
      {"btnClose", uiText("captureClose", "退出截图")},
      {"btnFinish", uiText("captureFinish", "完成截图")},
  };
  for (const auto& [name, tip] : tips)
    if (QWidget* c = FindControl(name)) c->setToolTip(tip);
  // The one button of the toolbar with a text of its own.
  if (auto* finish = FindControl<QAbstractButton>("btnFinish")) finish->setText(uiText("captureDone", "完成"));

  toolbar_ = FindControl("toolbar");
  colorToolbar_ = FindControl("colortoolbar");
  labDisplayColor_ = FindControl("labDisplayColor");
  btnDisplayFont_ = FindControl<QAbstractButton>("btnDisplayFont");
  container_ = dynamic_cast<CCanvasContainerUI*>(FindControl("desktopcanvascontainer"));
  canvas_ = dynamic_cast<CCanvasUI*>(FindControl("desktopcanvas"));
  edit_ = dynamic_cast<CCanvasEditUI*>(FindControl("editcanvas"));
  // Later methods use these controls without testing them, so a skin that lacks one must not get
  // past this point.
  if (!toolbar_ || !colorToolbar_ || !labDisplayColor_ || !btnDisplayFont_ || !container_ || !canvas_ || !edit_) {
    QLOG_ERROR("capture skin lacks a control.");
    return;
  }
  const QRect desktop = ctx().desktop;
  setGeometry(desktop);
  if (QWidget* root = FindControl("ScrCaptureWnd")) root->setMouseTracking(true);

  hovered_ = 0;
  windows_.clear();
  for (platform::TopWindow w : platform::topWindows()) {
    // Clipped to the desktop and moved to the editor's coordinates, so hover can compare them with
    // mouse positions directly. Windows wholly off the desktop or without a title are not offered.
    // The list's order matters, since hover takes the first match.
    w.rect = w.rect.intersected(desktop).translated(-desktop.topLeft());
    if (!w.rect.isEmpty() && !w.title.isEmpty()) windows_.push_back(w);
  }
  if (windows_.empty()) {
    QLOG_ERROR("capture found no window to offer.");
    return;
  }
  // One grab of the whole screen: the source of every saved picture.
  if (QScreen* s = QGuiApplication::primaryScreen())
    frozen_ = s->grabWindow(0, desktop.x(), desktop.y(), desktop.width(), desktop.height()).toImage();
  if (frozen_.isNull()) {
    QLOG_ERROR("capture could not read the screen.");
    return;
  }

  labDisplayColor_->setStyleSheet(
      QStringLiteral("background: %1;").arg(QColor::fromRgb(ctx().currentColour()).name()));
  btnDisplayFont_->setText(QString::fromStdU16String(ctx().currentFontSizeText()));
  for (int n = 1; n <= ScreenCaptureContext::kColours; ++n) {
    auto* option = dynamic_cast<CColorOptionUI*>(FindControl(("btnClor" + std::to_string(n)).c_str()));
    if (!option) continue;
    option->setColour(ScreenCaptureContext::colour(n - 1));
    option->setChecked(n - 1 == ctx().colourIndex);
    // The names count from 1, the colours from 0. The swatch that is switched off also reports
    // here, hence the test of on.
    QObject::connect(option, &QAbstractButton::toggled, this, [this, n](bool on) {
      if (on) chooseColour(n - 1);
    });
  }
  for (const char* name : {"optCaptureRectangle", "optCaptureEllipse", "optCaptureArrow", "optCaptureText", "btnUndo",
                           "btnSave", "btnClose", "btnFinish", "btnDisplayFont"}) {
    if (auto* b = FindControl<QAbstractButton>(name))
      QObject::connect(b, &QAbstractButton::clicked, this, [this, n = QString::fromUtf8(name)] { OnClick(n); });
  }
  toolbar_->setCursor(Qt::ArrowCursor);
  colorToolbar_->setCursor(Qt::ArrowCursor);
  // As wide as their buttons in the fonts and texts of this desktop, margins
  // included, never narrower than the skin drew them.
  const int width = std::max({toolbar_->width(), toolbar_->sizeHint().width(), colorToolbar_->sizeHint().width()});
  // Both bars get the same width, because placeToolbars stacks the colour bar right under the
  // toolbar.
  toolbar_->resize(width, std::max(toolbar_->height(), toolbar_->sizeHint().height()));
  colorToolbar_->resize(width, std::max(colorToolbar_->height(), colorToolbar_->sizeHint().height()));
  toolbar_->hide();
  colorToolbar_->hide();
  container_->hide();
  canvas_->hide();
  edit_->hide();
  // Starts with an empty selection, so the whole picture is dimmed until the pointer meets a
  // window.
  ctx().setSelection(QRect(desktop.topLeft(), QSize(0, 0)));
  relayout();
  ready_ = true;
}

void CScrCaptureWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, frozen_);
  // Everything outside the selection is dimmed.
  const QRect s = selectionInWindow();
  QRegion dim(rect());
  if (s.width() > 0 && s.height() > 0) dim -= QRegion(s);
  p.setClipRegion(dim);
  p.fillRect(rect(), QColor::fromRgba(kDim));
}

// Brings the widgets in line with the shared selection; call it after the selection changes. The
// frame is the selection grown by the handle size, and the canvas sits that far inside the frame,
// so it covers the selection exactly.
void CScrCaptureWnd::relayout() {
  const QRect s = selectionInWindow();
  const int i = container_->handleSize();
  container_->setGeometry(s.adjusted(-i, -i, i, i));
  canvas_->setGeometry(QRect(QPoint(i, i), s.size()));
  placeToolbars();
  update();
}

// Under the selection's right edge; above it when there is no room below;
// inside its bottom when there is none above either.
void CScrCaptureWnd::placeToolbars() {
  const QRect s = selectionInWindow();
  const int w = toolbar_->width(), h = toolbar_->height();
  // With a tool chosen the colour bar is shown too and needs the same height again. Example:
  // window height 1080, bars 40 high, no tool, a selection from 20 to 1050. Below would need 1095,
  // above would start at -25, so the bar goes inside at 1010.
  const int room = tool_ < 0 ? h : 2 * h;
  const int bottom = s.top() + s.height();
  const int right = s.left() + s.width();
  int top = bottom + 5;
  if (height() < bottom + 5 + room) {
    top = s.top() - room - 5;
    if (top < 0) top = bottom - room;
  }
  toolbar_->move(right - w, top);
  colorToolbar_->setGeometry(right - w, top + h, w, colorToolbar_->height());
}

void CScrCaptureWnd::hover(const QPoint& p) {
  if (selected_) return;
  for (const platform::TopWindow& w : windows_) {
    if (!w.rect.contains(p)) continue;
    // Work is done only when the pointer enters another window. A hovered_ of 0 stands for none
    // and forces a fresh selection. Over no listed window the last selection stays.
    if (w.id != hovered_) {
      hovered_ = w.id;
      ctx().setSelection(w.rect.translated(ctx().desktop.topLeft()));
      container_->hide();
      relayout();
    }
    return;
  }
}

void CScrCaptureWnd::mousePressEvent(QMouseEvent* event) {
  if (selected_ || event->button() != Qt::LeftButton) return;
  // A disabled frame takes no mouse input, so the drag that spans the selection stays with this
  // window.
  container_->setEnabled(false);
  press_ = event->position().toPoint();
  pressed_ = true;
}

void CScrCaptureWnd::mouseMoveEvent(QMouseEvent* event) {
  if (selected_) return;
  const QPoint p = event->position().toPoint();
  if (!(event->buttons() & Qt::LeftButton) || !pressed_) {
    hover(p);
    return;
  }
  // A click without motion leaves the selection alone, so it takes the hovered window as a whole.
  if (p == press_) return;
  const QRect spanned = QRect(press_, p).normalized();
  // QRect counts both corner pixels: a drag from x 100 to x 300 spans 201, and taking off 1 gives
  // the distance of 200. The context holds desktop coordinates, hence the translation.
  ctx().setSelection(QRect(spanned.topLeft(), QSize(spanned.width() - 1, spanned.height() - 1))
                         .translated(ctx().desktop.topLeft()));
  container_->show();
  relayout();
}

void CScrCaptureWnd::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    if (!selected_) {
      ScreenCaptureContext::instance().endCapture();  // cancel
    } else if (!selectionInWindow().contains(p)) {
      backToSelecting(p);
    }
    return;
  }
  // pressed_ makes sure the release belongs to a press this window took while selecting.
  if (event->button() != Qt::LeftButton || selected_ || !pressed_) return;
  pressed_ = false;
  selected_ = true;
  toolbar_->show();
  toolbar_->raise();
  container_->show();
  container_->setEnabled(true);
  // The canvas stays hidden until a tool button is clicked, so drags inside the selection reach
  // the frame and move it.
  canvas_->hide();
  relayout();
}

void CScrCaptureWnd::backToSelecting(const QPoint& at) {
  commitText(false);
  // Must be cleared before the call to hover below, which does nothing while a selection is fixed.
  // For the same reason hovered_ is reset: the pointer may be over the window chosen before.
  selected_ = false;
  tool_ = -1;
  for (const char* name : {"optCaptureRectangle", "optCaptureEllipse", "optCaptureArrow", "optCaptureText"})
    if (auto* b = FindControl<QAbstractButton>(name)) b->setChecked(false);
  toolbar_->hide();
  colorToolbar_->hide();
  container_->setEnabled(false);
  hovered_ = 0;
  hover(at);
}

void CScrCaptureWnd::OnClick(const QString& name) {
  if (name.contains(QStringLiteral("optCapture"))) {
    static const char* kTools[] = {"optCaptureRectangle", "optCaptureEllipse", "optCaptureArrow", "optCaptureText"};
    int clicked = -1;
    for (int t = 0; t < 4; ++t)
      if (name == QString::fromUtf8(kTools[t])) clicked = t;
    // Clicking the active tool again turns it off. The loop then sets the buttons from tool_, so
    // at most one is checked.
    tool_ = tool_ == clicked ? -1 : clicked;
    for (int t = 0; t < 4; ++t)
      if (auto* b = FindControl<QAbstractButton>(kTools[t])) b->setChecked(t == tool_);
    if (tool_ < 0) {
      colorToolbar_->hide();
    } else {
      // Text still being typed becomes a mark before the new tool takes over. The bars are placed
      // again because they now need room for two.
      commitText(true);
      placeToolbars();
      colorToolbar_->show();
      colorToolbar_->raise();
    }
    canvas_->show();
  } else if (name == QStringLiteral("btnUndo")) {
    // Text still being typed is dropped. When no finished mark is left, undo gives up the
    // selection itself.
    commitText(false);
    if (!canvas_->marks().empty()) {
      canvas_->undoLast();
    } else {
      backToSelecting(mapFromGlobal(QCursor::pos()));
    }
  } else if (name == QStringLiteral("btnSave")) {
    // Done before the dialog opens; if the user cancels, the text remains as a finished mark.
    commitText(true);
    FileDialogParam param;
    param.mode = u"save";
    param.fileName = util::getLocalTimeStringW();
    param.defaultExtension = u"png";
    param.title = LanguageTable::instance().getText("saveAs", "另存为");
    param.filter = u"PNG (*.png)|*.png|BMP (*.bmp)|*.bmp|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg";
    param.owner = this;
    const std::vector<std::u16string> chosen = CFileDialog(param).show(this);
    if (chosen.empty()) return;  // cancelled: the editor stays as it was
    // The capture ends whether or not the file could be written; a failure only goes to the log.
    if (!save(chosen.front(), false)) QLOG_ERROR("capture could not be saved.");
    ScreenCaptureContext::instance().endCapture();
  } else if (name == QStringLiteral("btnClose")) {
    ScreenCaptureContext::instance().endCapture();
  } else if (name == QStringLiteral("btnFinish")) {
    commitText(true);
    ScreenCaptureContext::instance().finishCapture();
  } else if (name == QStringLiteral("btnDisplayFont")) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("fontMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    static const char* kLabels[] = {"9px", "10px", "11px", "12px", "14px", "16px", "18px", "20px"};
    // The labels are looked up by n - 1, so kFontSizes must not exceed the eight entries of
    // kLabels.
    for (int n = 1; n <= ScreenCaptureContext::kFontSizes; ++n) {
      QAction* a = menu->addAction(QString::fromUtf8(kLabels[n - 1]));
      a->setObjectName(QStringLiteral("font%1").arg(n));
      QObject::connect(a, &QAction::triggered, this, [this, n] { chooseFont(n - 1); });
    }
    const QRect b(btnDisplayFont_->mapTo(this, QPoint(0, 0)), btnDisplayFont_->size());
    const int bottom = b.top() + b.height();
    // The menu needs about 140 pixels. With a button from 900 to 924, a window 1080 high puts it
    // below at 928, while one 1040 high puts it above at 756.
    const int y = height() < bottom + 140 ? b.top() - 144 : bottom + 4;
    menu->popup(mapToGlobal(QPoint(b.left(), y)));
  }
}

void CScrCaptureWnd::chooseColour(int index) {
  if (index == ctx().colourIndex) return;
  ctx().colourIndex = index;
  // Besides the marks drawn from now on, the choice changes the text being edited, whose colour is
  // not final until commitText.
  edit_->setColour(ctx().currentColour());
  labDisplayColor_->setStyleSheet(QStringLiteral("background: %1;").arg(QColor::fromRgb(ctx().currentColour()).name()));
}

void CScrCaptureWnd::chooseFont(int index) {
  if (index == ctx().fontIndex) return;
  ctx().fontIndex = index;
  edit_->setFontIndex(index);
  btnDisplayFont_->setText(QString::fromStdU16String(ctx().currentFontSizeText()));
}

void CScrCaptureWnd::showCanvasEdit(const CanvasMark& mark) {
  // The click that ends a text does not start another; that takes a further click.
  if (editing_) {
    commitText(true);  // a click outside the editor ends the text
    return;
  }
  CanvasMark m = mark;
  m.dpi = dpi_;
  const QRect s = selectionInWindow();
  // The room for the text runs from its start to the selection's right and bottom edges: a
  // selection from 100 to 500 and a start at 350 leave 150.
  edit_->setMark(m, s.left() + s.width() - m.startX, s.top() + s.height() - m.startY);
  edit_->show();
  edit_->raise();
  edit_->setFocus();
  editing_ = true;
}

// Ends text editing; keep decides whether the text becomes a mark or is dropped. Calling it with
// no text open adds nothing. The text is read before the box is cleared, and clearing is quiet so
// that autoSize does not run for it.
void CScrCaptureWnd::commitText(bool keep) {
  const bool wasEditing = editing_;
  editing_ = false;
  if (!edit_) return;
  if (wasEditing && keep && !edit_->toPlainText().isEmpty()) canvas_->addMark(edit_->getMark());
  {
    const QSignalBlocker quiet(edit_);
    edit_->clear();
  }
  edit_->hide();
}

bool CScrCaptureWnd::save(const std::u16string& path, bool clipboard) {
  commitText(true);
  // The frozen picture starts at the desktop's corner, so the selection in window coordinates is
  // also the area to cut out. The cut holds no dimming, frame or toolbar, as those are painted on
  // screen only.
  const QRect s = selectionInWindow();
  if (s.width() <= 0 || s.height() <= 0) return false;
  QImage picture = frozen_.copy(s).convertToFormat(QImage::Format_ARGB32);
  {
    // The painter lives in its own block so that it has finished with the picture before it is
    // written and copied.
    QPainter p(&picture);
    canvas_->drawMarks(p, s.left(), s.top());
  }
  const bool written = saveImage(picture, path);
  // The clipboard gets the picture even when writing failed; the return value speaks for the file
  // alone.
  if (clipboard) QGuiApplication::clipboard()->setImage(picture);
  return written;
}
