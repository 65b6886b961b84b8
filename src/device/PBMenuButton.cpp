// A button that opens a pop-up menu of texts asked for each time it opens.
#include "device/PBMenuButton.h"

PBMenuButton *openmenubutton = nullptr;
ScreenFont *smallfont = nullptr;

namespace {

const int labelmargin = 5;  // pixels between the button's top and its label

}  // namespace

// The handler receives only an index, so openmenubutton tells it which button to serve.
void menuhandler(int index) {
  if (openmenubutton != nullptr && openmenubutton->callback != nullptr)
    reinterpret_cast<PBMenuButton::MenuButtonCallback>(openmenubutton->callback)(openmenubutton,
                                                                                 index);
}

PBMenuButton::PBMenuButton(int left, int top, int width, int height, const char *label,
                           Provider provider, MenuButtonCallback onchoose)
    : PBControll(left, top, width, height, label), provider(provider) {
  // Stored under the base's pointer type; menuhandler must cast it back to MenuButtonCallback
  // before the call.
  callback = reinterpret_cast<Callback>(onchoose);
}

PBMenuButton::~PBMenuButton() {
  // Keeps menuhandler from reaching a destroyed button; another button's entry stays.
  if (openmenubutton == this) openmenubutton = nullptr;
}

void PBMenuButton::draw(int noupdate) {
  drawframe();
  if (smallfont != nullptr) {
    SetFont(smallfont, UICOLOR_BLACK);
    DrawString(x, y + labelmargin, text.c_str());
  }
  update(noupdate);
}

int PBMenuButton::handle(int type, int first, int second) {
  if (selected && type == UIEVENT_KEYPRESS) {
    // Other keys stay untaken, so a PBGroup can still use them to move the focus.
    if (first != UIKEY_CONFIRM) return 0;
    openmenu();
    draw(0);
    return 1;
  }
  if (type == UIEVENT_POINTERDOWN) {
    // The edges are excluded: with x 10 and w 100, first must be 11 to 109.
    if (x < first && first < x + w && y < second && second < y + h) {
      openmenu();
      selected = true;
    } else {
      selected = false;
    }
  }
  draw(0);
  // Returning 0 even for a touch inside lets a group offer it to the later children, which can
  // then drop their focus.
  return 0;
}

void PBMenuButton::openmenu() {
  labels = provider != nullptr ? provider() : std::vector<std::string>();
  items.clear();
  for (size_t i = 0; i < labels.size(); ++i)
    items.push_back({UIMENU_ITEM, static_cast<int16_t>(i), labels[i].c_str(), nullptr});
  items.push_back({UIMENU_END, 0, nullptr, nullptr});
  openmenubutton = this;
  OpenMenu(items.data(), 0, x, y + h, menuhandler);
}
