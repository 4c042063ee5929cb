/*
 * Turns HTML into plain text, emoticon image tags into bracket codes, and plain text into escaped
 * HTML. For emoticons, replaceEmoticonTags cuts out each tag, sourceNumber reads the number in its
 * src, and bracketCode looks that number up in one of two name tables. An empty code means the tag
 * is no emoticon and ends the search for new ones. replaceEmoticonImgTags runs this once for each
 * spelling of the tag.
 */
#include "util/html.h"

#include <array>
#include <unordered_map>

#include "util/charset.h"
#include "util/detail/number.h"
#include "util/strings.h"

namespace util {
namespace {

constexpr int kFirstSetStart = 21100;
constexpr int kSecondSetStart = 21200;

// The position is the emoticon's number minus kFirstSetStart, so moving or inserting an entry
// changes the meaning of the numbers behind it.
constexpr std::array<std::u16string_view, 90> kFirstSet = {
    u"微笑", u"撇嘴", u"色",   u"发呆",   u"得意", u"流泪",   u"害羞",   u"闭嘴", u"睡",   u"大哭",
    u"尴尬", u"发怒", u"调皮", u"呲牙",   u"惊讶", u"难过",   u"酷",     u"冷汗", u"抓狂", u"吐",
    u"偷笑", u"可爱", u"白眼", u"傲慢",   u"饥饿", u"困",     u"惊恐",   u"流汗", u"憨笑", u"大兵",
    u"奋斗", u"咒骂", u"疑问", u"嘘",     u"晕",   u"折磨",   u"衰",     u"骷髅", u"敲打", u"再见",
    u"擦汗", u"抠鼻", u"鼓掌", u"糗大了", u"坏笑", u"左哼哼", u"右哼哼", u"哈欠", u"鄙视", u"委屈",
    u"快哭了", u"阴险", u"亲亲", u"吓",   u"可怜", u"菜刀",   u"西瓜",   u"啤酒", u"篮球", u"乒乓",
    u"咖啡", u"饭",   u"猪头", u"玫瑰",   u"凋谢", u"示爱",   u"爱心",   u"心碎", u"蛋糕", u"闪电",
    u"炸弹", u"刀",   u"足球", u"瓢虫",   u"便便", u"月亮",   u"太阳",   u"礼物", u"拥抱", u"强",
    u"弱",   u"握手", u"胜利", u"抱拳",   u"勾引", u"拳头",   u"差劲",   u"爱你", u"NO",   u"OK",
};

// Some names stand in both tables; the "sina" prefix from bracketCode keeps their codes apart.
constexpr std::array<std::u16string_view, 70> kSecondSet = {
    u"草泥马", u"神马", u"浮云", u"给力", u"围观", u"威武", u"熊猫", u"兔子",   u"奥特曼", u"囧",
    u"互粉",   u"礼物", u"呵呵", u"嘻嘻", u"哈哈", u"可爱", u"可怜", u"挖鼻屎", u"吃惊",   u"害羞",
    u"挤眼",   u"闭嘴", u"鄙视", u"爱你", u"泪",   u"偷笑", u"亲亲", u"生病",   u"太开心", u"懒得理你",
    u"右哼哼", u"左哼哼", u"嘘", u"衰",   u"委屈", u"吐",   u"打哈欠", u"抱抱", u"怒",     u"疑问",
    u"馋嘴",   u"拜拜", u"思考", u"汗",   u"困",   u"睡觉", u"钱",   u"失望",   u"酷",     u"花心",
    u"哼",     u"鼓掌", u"晕",   u"悲伤", u"抓狂", u"黑线", u"阴险", u"怒骂",   u"心",     u"伤心",
    u"猪头",   u"ok",   u"耶",   u"good", u"不要", u"赞",   u"来",   u"弱",     u"蜡烛",   u"蛋糕",
};

// The bracket code of an emoticon number; empty for any other number.
std::u16string bracketCode(std::int64_t code) {
  std::u16string out;
  // 21105 is index 5 and gives "[流泪]"; 21200 gives "[sina草泥马]". 21190 to 21199 lie between the
  // sets and give nothing.
  if (code >= kFirstSetStart && code < kFirstSetStart + static_cast<int>(kFirstSet.size())) {
    out = u"[";
    out += kFirstSet[code - kFirstSetStart];
  } else if (code >= kSecondSetStart && code < kSecondSetStart + static_cast<int>(kSecondSet.size())) {
    out = u"[sina";
    out += kSecondSet[code - kSecondSetStart];
  } else {
    return out;
  }
  out += u']';
  return out;
}

// The leading number of a tag's src="..." value, as strtol reads it; 0 when
// there is none.
std::int64_t sourceNumber(std::u16string_view tag) {
  const auto n = detail::readLeadingDecimal(wideToUtf8(getBetweenW(tag, u"src=\"", u"\"", false)));
  // Numbers beyond 31 bits count as 0, which belongs to neither set.
  if (!n || n->magnitude > 0x7FFFFFFF) return 0;
  const auto value = static_cast<std::int64_t>(n->magnitude);
  return n->negative ? -value : value;
}

}  // namespace

std::u16string stripTagsW(std::u16string_view html) {
  std::u16string text;
  text.reserve(html.size());
  size_t at = 0;
  for (;;) {
    const size_t open = html.find(u'<', at);
    // Without a "<" this becomes npos too, so the one test below covers both ends of the search.
    const size_t close = open == html.npos ? open : html.find(u'>', open);
    if (close == html.npos) break;
    text.append(html, at, open - at);
    at = close + 1;
  }
  // An unclosed "<" stays in the text: "a<b>c<d" becomes "ac<d".
  text.append(html.substr(at));
  return text;
}

std::u16string htmlToTextW(const std::u16string& html) {
  // Tags go first, so that a "<" decoded from "&lt;" is not taken for the start of a tag.
  std::u16string text = stripTagsW(html);
  replaceAllW(u"&nbsp;", u" ", text);
  replaceAllW(u"&lt;", u"<", text);
  replaceAllW(u"&gt;", u">", text);
  // Coming after "&lt;" and "&gt;", this leaves "&amp;lt;" as the visible text "&lt;" instead of
  // turning it into "<".
  replaceAllW(u"&amp;", u"&", text);
  replaceAllW(u"&quot;", u"\"", text);
  return text;
}

namespace {

// Replaces the emoticon tags that start with `open`, first to last, with
// their codes, until a tag that is no emoticon: that one and the ones after
// it stay, except copies of a tag replaced before. False when it stopped at
// such a tag. One pass over the text, however many tags it holds.
bool replaceEmoticonTags(std::u16string& text, std::u16string_view open) {
  // Keyed by the tag's full text, so two tags share an entry only when they are identical.
  std::unordered_map<std::u16string, std::u16string> codes;
  bool stopped = false;
  for (size_t at = 0; !stopped;) {
    const size_t from = text.find(open, at);
    const size_t to = from == text.npos ? from : text.find(u'>', from + open.size());
    if (to == text.npos) break;
    std::u16string tag = text.substr(from, to + 1 - from);
    std::u16string code = bracketCode(sourceNumber(tag));
    stopped = code.empty();
    if (!stopped) codes.emplace(std::move(tag), std::move(code));
    at = to + 1;
  }
  // With nothing to replace, the text is left untouched and no copy is built.
  if (codes.empty()) return !stopped;
  std::u16string out;
  out.reserve(text.size());
  size_t at = 0;
  // This pass covers the whole text, also behind the stopping point. With emoticons A and B and a
  // foreign tag X, the order A X B A gives code, X, B, code: B was never looked up, while the
  // second A matches the first.
  for (;;) {
    const size_t from = text.find(open, at);
    const size_t to = from == text.npos ? from : text.find(u'>', from + open.size());
    if (to == text.npos) break;
    const auto code = codes.find(text.substr(from, to + 1 - from));
    out.append(text, at, from - at);
    if (code == codes.end()) {
      out.append(text, from, to + 1 - from);
    } else {
      out += code->second;
    }
    at = to + 1;
  }
  out.append(text, at);
  text = std::move(out);
  return !stopped;
}

}  // namespace

void replaceEmoticonImgTags(std::u16string& text) {
  // The upper-case pass runs only when the lower-case one met no foreign tag.
  if (replaceEmoticonTags(text, u"<img")) (void)replaceEmoticonTags(text, u"<IMG");
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working on the input one character at a time keeps the "&" of a reference just written from
  // being escaped again.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace util
