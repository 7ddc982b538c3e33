/*
 * Turns INI text into a table of lines that can be read by application and key, and composes
 * edited copies of the text. Parse cuts the bytes into lines, classifies each one and then indexes
 * the headers and entries; lookups and edits start from those indexes. Names and values are
 * positions in the original bytes or in an arena of decoded text. The indexes are keyed by views
 * into these two buffers, so neither may change once the index is built. An edit leaves the
 * profile as it is and writes the whole new file to `out`.
 */
#include "inistore/text_profile.h"

#include <cstring>

#include "support/ini_text_forms.h"

namespace morvalen {
namespace {

// The top bit of a Ref's offset tells the two buffers apart: 0x80000005 is byte 5 of arena_, 5 is
// byte 5 of content_.
constexpr std::uint32_t kArenaBit = 0x80000000u;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

using ini_text::Decoded;
using ini_text::IsBlank;

// DecodeQuoted over text[0, end), with the profile's 32-bit positions.
Decoded DecodeQuoted(const std::string& text, std::uint32_t& pos, std::uint32_t end,
                     std::string& out) {
  std::size_t position = pos;
  // Cutting the text only at its end keeps positions absolute, so `pos` needs no shift, and a
  // quoted string cannot run on into the next line.
  const Decoded result =
      ini_text::DecodeQuoted(std::string_view(text).substr(0, end), position, out);
  pos = static_cast<std::uint32_t>(position);
  return result;
}

}  // namespace

// The view lives no longer than the profile, and one into arena_ may dangle as soon as more text
// is decoded.
std::string_view TextProfile::View(Ref ref) const {
  if ((ref.offset & kArenaBit) != 0) {
    return std::string_view(arena_).substr(ref.offset & ~kArenaBit, ref.length);
  }
  return std::string_view(content_).substr(ref.offset, ref.length);
}

std::shared_ptr<const TextProfile> TextProfile::Parse(std::string bytes) {
  if (std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) return nullptr;
  // Offsets are 32-bit with one bit marking decoded text; the store's file limit is far below.
  if (bytes.size() >= kArenaBit) return nullptr;
  auto profile = std::make_shared<TextProfile>();
  // The bytes must be in their final place before any line is classified; from here on `text` is
  // the member, as `bytes` has been moved from. Empty input gives a valid profile without lines.
  profile->content_ = std::move(bytes);
  const std::string& text = profile->content_;
  const auto size = static_cast<std::uint32_t>(text.size());
  std::uint32_t pos = 0;
  while (pos < size) {
    Line line;
    line.begin = pos;
    const void* newline = std::memchr(text.data() + pos, '\n', size - pos);
    if (newline == nullptr) {
      // Equal ends mark a last line without a line end, which EndsWithLineEnd relies on.
      line.content_end = line.end = size;
    } else {
      const auto at = static_cast<std::uint32_t>(static_cast<const char*>(newline) - text.data());
      line.end = at + 1;
      // The first test keeps the look back inside this line, and inside the text when it starts
      // with a newline. For "a\r\n" at offset 0, `at` is 2, content_end 1 and end 3.
      if (at > pos && text[at - 1] == '\r') {
        line.content_end = at - 1;
        ++profile->crlf_endings_;
      } else {
        line.content_end = at;
        ++profile->lf_endings_;
      }
    }
    profile->ClassifyLine(line, pos == 0);
    profile->lines_.push_back(line);
    pos = line.end;
  }
  // Comes after the loop because classifying lines can still grow arena_, which would leave the
  // index's views dangling.
  profile->BuildIndex();
  return profile;
}

// Sets the kind, name and value of a line; its section follows in BuildIndex. The kind starts as
// opaque, so an early return keeps the line but leaves it unread. Text decoded for a line that is
// then rejected is cut off arena_ again.
void TextProfile::ClassifyLine(Line& line, bool first) {
  const std::string& text = content_;
  std::uint32_t p = line.begin;
  const std::uint32_t end = line.content_end;
  // Only the scan steps over the mark, so a header right behind it is still recognised; line.begin
  // stays, and the mark remains part of the line.
  if (first && std::string_view(text).substr(p, end - p).starts_with(kBom)) p += 3;
  while (p < end && IsBlank(text[p])) ++p;
  line.kind = Kind::kOpaque;
  if (p == end) {
    line.kind = Kind::kBlank;
    return;
  }
  const char lead = text[p];
  if (lead == ';' || lead == '#') {
    line.kind = Kind::kComment;
    return;
  }
  if (lead == '[') {
    // The last bracket closes the name, so "[a]b] x" names "a]b" and the text behind it is
    // ignored.
    const char* close = static_cast<const char*>(::memrchr(text.data() + p + 1, ']', end - p - 1));
    if (close == nullptr) return;  // opaque
    std::uint32_t a = p + 1;
    auto b = static_cast<std::uint32_t>(close - text.data());
    while (a < b && IsBlank(text[a])) ++a;
    while (b > a && IsBlank(text[b - 1])) --b;
    if (b - a >= 2 && text[a] == '$' && text[a + 1] == '\'') {
      const auto mark = static_cast<std::uint32_t>(arena_.size());
      std::uint32_t q = a + 2;
      // The quoted form must fill the brackets exactly. Anything left over makes the whole line
      // opaque, and what was decoded so far is dropped.
      if (DecodeQuoted(text, q, b, arena_) != Decoded::kOk || q != b) {
        arena_.resize(mark);
        return;  // opaque
      }
      line.name = {mark | kArenaBit, static_cast<std::uint32_t>(arena_.size()) - mark};
    } else {
      line.name = {a, b - a};
    }
    line.kind = Kind::kHeader;
    return;
  }
  // For a quoted key this is only a first test that some '=' exists: in $'a=b'=1 the one found
  // lies inside the quotes, and the real one is looked for after decoding.
  const char* equals = static_cast<const char*>(std::memchr(text.data() + p, '=', end - p));
  if (equals == nullptr) return;  // opaque
  // Rejecting the line goes back to this mark and drops key and value; a value that turns out to
  // be raw goes back to its own later mark, so the decoded key stays.
  const auto arena_mark = static_cast<std::uint32_t>(arena_.size());
  std::uint32_t after_key;  // position of the '=' that ends the key
  if (end - p >= 2 && lead == '$' && text[p + 1] == '\'') {
    std::uint32_t q = p + 2;
    if (DecodeQuoted(text, q, end, arena_) != Decoded::kOk) {
      arena_.resize(arena_mark);
      return;
    }
    line.name = {arena_mark | kArenaBit, static_cast<std::uint32_t>(arena_.size()) - arena_mark};
    while (q < end && IsBlank(text[q])) ++q;
    if (q == end || text[q] != '=') {
      arena_.resize(arena_mark);
      return;
    }
    after_key = q;
  } else {
    after_key = static_cast<std::uint32_t>(equals - text.data());
    std::uint32_t b = after_key;
    while (b > p && IsBlank(text[b - 1])) --b;
    line.name = {p, b - p};
  }
  // Lines such as "=x" or "$''=x" have no key to look up and stay opaque.
  if (line.name.length == 0) {
    arena_.resize(arena_mark);
    return;
  }
  std::uint32_t vb = after_key + 1;
  std::uint32_t ve = end;
  while (vb < ve && IsBlank(text[vb])) ++vb;
  while (ve > vb && IsBlank(text[ve - 1])) --ve;
  // The trimmed range lets an update keep the blanks around the value. For "k =  v " at offset 0
  // the '=' is at 2 and the range is 5 to 6; for an empty value both ends are equal and an update
  // inserts there.
  line.value_begin = vb;
  line.value_end = ve;
  const std::string_view value(text.data() + vb, ve - vb);
  std::uint32_t number = 0;
  if (value.size() >= 2 && value[0] == '$' && value[1] == '\'') {
    const auto mark = static_cast<std::uint32_t>(arena_.size());
    std::uint32_t q = vb + 2;
    switch (DecodeQuoted(text, q, ve, arena_)) {
      // A bad encoding makes the whole line opaque, so its key does not show up either.
      case Decoded::kInvalid:
        arena_.resize(arena_mark);
        return;
      case Decoded::kOk:
        if (q == ve) {
          line.value = {mark | kArenaBit, static_cast<std::uint32_t>(arena_.size()) - mark};
          line.kind = Kind::kEntry;
          return;
        }
        // More text after the closing quote, as in $'a' b, means that the value is taken raw,
        // quotes included.
        [[fallthrough]];
      case Decoded::kUnterminated:
        arena_.resize(mark);
        break;  // not standing alone: raw
    }
  } else if (ini_text::ParseNumberForm(value, number)) {
    const auto mark = static_cast<std::uint32_t>(arena_.size());
    // The number becomes four bytes, lowest first: 258 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i) arena_.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    line.value = {mark | kArenaBit, 4};
    line.kind = Kind::kEntry;
    return;
  }
  line.value = {vb, ve - vb};
  line.kind = Kind::kEntry;
}

// Gives each application a number in order of first appearance and merges repeated headers under
// it. With [a] x=1, [b], [a] x=2 y=3, application a is 0 and b is 1; x reads as 1, and the keys of
// a are x and y.
void TextProfile::BuildIndex() {
  std::uint32_t current = kNoSection;
  for (std::uint32_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    if (line.kind == Kind::kHeader) {
      const std::string_view name = View(line.name);
      if (name.empty()) {
        current = kNoSection;  // "[]": kept, never read
      } else {
        auto [it, inserted] =
            application_index_.try_emplace(name, static_cast<std::uint32_t>(applications_.size()));
        if (inserted) {
          // applications_ and keys_ grow together, so an application's number is its position in
          // both.
          applications_.push_back(line.name);
          keys_.emplace_back();
        }
        current = it->second;
      }
      line.section = current;
    } else if (line.kind == Kind::kEntry && current != kNoSection) {
      // Set for repeated keys too, though only the first is indexed: DeleteKey finds the others by
      // it.
      line.section = current;
      if (entry_index_.try_emplace(AppKey{current, View(line.name)}, i).second) {
        keys_[current].push_back(i);
      }
    }
  }
}

// Names compare byte for byte, so case matters.
std::uint32_t TextProfile::FindApplication(std::string_view application) const {
  const auto it = application_index_.find(application);
  return it == application_index_.end() ? kNoSection : it->second;
}

// Of several entries with the same key the first one counts. The view returned points into this
// profile, so the caller must keep the profile alive while using it.
std::optional<std::string_view> TextProfile::Find(std::string_view application,
                                                  std::string_view key) const {
  const std::uint32_t app = FindApplication(application);
  if (app == kNoSection) return std::nullopt;
  const auto it = entry_index_.find(AppKey{app, key});
  if (it == entry_index_.end()) return std::nullopt;
  return View(lines_[it->second].value);
}

std::optional<std::string_view> TextProfile::FindWritten(std::string_view application,
                                                         std::string_view key) const {
  const std::uint32_t app = FindApplication(application);
  if (app == kNoSection) return std::nullopt;
  const auto it = entry_index_.find(AppKey{app, key});
  if (it == entry_index_.end()) return std::nullopt;
  const Line& line = lines_[it->second];
  return std::string_view(content_).substr(line.value_begin, line.value_end - line.value_begin);
}

std::vector<std::string_view> TextProfile::Applications() const {
  std::vector<std::string_view> names;
  names.reserve(applications_.size());
  for (Ref ref : applications_) names.push_back(View(ref));
  return names;
}

std::vector<std::string_view> TextProfile::Keys(std::string_view application) const {
  std::vector<std::string_view> names;
  const std::uint32_t app = FindApplication(application);
  if (app == kNoSection) return names;
  names.reserve(keys_[app].size());
  for (std::uint32_t line : keys_[app]) names.push_back(View(lines_[line].name));
  return names;
}

// A tie, or a file without line ends, gives LF.
std::string_view TextProfile::LineEnding() const {
  return crlf_endings_ > lf_endings_ ? "\r\n" : "\n";
}

namespace {

// The line end to add to a file whose last line has none: the file's usual one, except after a
// CR, which is part of that line's text: a lone LF would make the two a CR LF line end and take
// the CR out of the line.
std::string_view LineEndAfterOpenLastLine(std::string_view content, std::string_view eol) {
  return content.ends_with('\r') ? std::string_view("\r\n") : eol;
}

}  // namespace

// `after` must be a valid index into lines_. Only the last line can lack a line end, so nothing is
// left to copy behind it in that case.
void TextProfile::InsertLineAfter(std::size_t after, std::string_view text,
                                  std::string& out) const {
  const Line& line = lines_[after];
  const std::string_view eol = LineEnding();
  out.clear();
  out.reserve(content_.size() + text.size() + 2 * eol.size());
  out.append(content_, 0, line.end);
  if (EndsWithLineEnd(line)) {
    out.append(text);
    out.append(eol);
    out.append(content_, line.end);
  } else {
    // The last line had no line end: it gets one, the new last line gets none.
    out.append(LineEndAfterOpenLastLine(content_, eol));
    out.append(text);
  }
}

// `remove` needs one flag per line. Kept lines are copied with their own line ends, so mixed line
// ends survive.
void TextProfile::RemoveLines(const std::vector<bool>& remove, std::string& out) const {
  out.clear();
  out.reserve(content_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!remove[i]) out.append(content_, lines_[i].begin, lines_[i].end - lines_[i].begin);
  }
}

EditResult TextProfile::Put(std::string_view application, std::string_view key,
                            std::string_view value, std::string& out) const {
  const std::string value_text = ini_text::ValueText(value);
  const std::uint32_t app = FindApplication(application);
  if (app != kNoSection) {
    const auto it = entry_index_.find(AppKey{app, key});
    if (it != entry_index_.end()) {
      const Line& line = lines_[it->second];
      // Compares what the value reads as, not how it is written, so a value in another form with
      // the same bytes leaves the file alone. `out` is not touched then.
      if (View(line.value) == value) return EditResult::kUnchanged;
      out.clear();
      out.reserve(content_.size() + value_text.size());
      out.append(content_, 0, line.value_begin);
      out.append(value_text);
      out.append(content_, line.value_end);
      return EditResult::kChanged;
    }
    // A new key goes after the last entry of the application's first occurrence.
    std::size_t after = 0;
    // An application number exists only if some header introduced it, so the scan finds that
    // header and `after` is set. It stops at the next header: in [a], x=1, a comment, [b], a new
    // key goes between x=1 and the comment. Without entries it goes right below the header.
    bool found_header = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (!found_header) {
        if (line.kind == Kind::kHeader && line.section == app) {
          found_header = true;
          after = i;
        }
        continue;
      }
      if (line.kind == Kind::kHeader) break;
      if (line.kind == Kind::kEntry) after = i;
    }
    InsertLineAfter(after, ini_text::KeyText(key) + "=" + value_text, out);
    return EditResult::kChanged;
  }
  // A new application goes at the end of the file.
  const std::string_view eol = LineEnding();
  // Whether the file ends with a line end is preserved: "x=1" becomes "x=1\n[a]\nk=v", still open.
  // An empty file counts as closed, so its new entry gets a line end.
  const bool ends_open = !lines_.empty() && !EndsWithLineEnd(lines_.back());
  out.clear();
  out.reserve(content_.size() + application.size() + key.size() + value_text.size() + 16);
  out.append(content_);
  if (ends_open) out.append(LineEndAfterOpenLastLine(content_, eol));
  out.append(ini_text::SectionText(application));
  out.append(eol);
  out.append(ini_text::KeyText(key));
  out.push_back('=');
  out.append(value_text);
  if (!ends_open) out.append(eol);
  return EditResult::kChanged;
}

std::uint64_t TextProfile::PutSizeBound(std::string_view application, std::string_view key,
                                        std::uint64_t value_size) const {
  // Encoded, a byte takes at most four ("\x00") and the quotes three more. A new value replaces
  // the old one's text in its line; a new key adds its line, a new application its header too,
  // with brackets, "=" and line ends: fewer than 32 bytes more.
  const std::uint64_t value_text = 4 * value_size + 3;
  const std::uint32_t app = FindApplication(application);
  if (app != kNoSection) {
    const auto it = entry_index_.find(AppKey{app, key});
    if (it != entry_index_.end()) {
      const Line& line = lines_[it->second];
      // For a file of 100 bytes, an old value of 5 and a new one of 10 this gives 100 - 5 + 43 =
      // 138.
      return content_.size() - (line.value_end - line.value_begin) + value_text;
    }
  }
  constexpr std::uint64_t kLineOverhead = 32;
  // For the same file and value, an application name of 3 bytes and a key of 2 give 100 + 20 + 43
  // + 32 = 195.
  return content_.size() + 4 * (std::uint64_t{application.size()} + key.size()) + value_text +
         kLineOverhead;
}

EditResult TextProfile::DeleteKey(std::string_view application, std::string_view key,
                                  std::string& out) const {
  const std::uint32_t app = FindApplication(application);
  if (app == kNoSection || !entry_index_.contains(AppKey{app, key})) return EditResult::kUnchanged;
  std::vector<bool> remove(lines_.size(), false);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // Every entry of that key must go, in repeated sections too: the index knows only the first,
    // and the next one would become the value once it is gone.
    if (line.kind == Kind::kEntry && line.section == app && View(line.name) == key) {
      remove[i] = true;
    }
  }
  RemoveLines(remove, out);
  return EditResult::kChanged;
}

EditResult TextProfile::DeleteApplication(std::string_view application, std::string& out) const {
  const std::uint32_t app = FindApplication(application);
  if (app == kNoSection) return EditResult::kUnchanged;
  std::vector<bool> remove(lines_.size(), false);
  bool inside = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // Holds until the next header, so comments, blank and opaque lines go with their section, in
    // each of its occurrences. An empty-named header has kNoSection, which never equals `app`, and
    // thus ends the removal. Lines before the first header stay.
    if (line.kind == Kind::kHeader) inside = line.section == app;
    remove[i] = inside;
  }
  RemoveLines(remove, out);
  return EditResult::kChanged;
}

// An estimate, since the map nodes are counted with fixed sizes. The last term covers the lists
// inside keys_, which hold each line at most once. sizeof does not evaluate keys_[0], so an empty
// keys_ is fine.
std::size_t TextProfile::MemoryUsage() const {
  return sizeof(*this) + content_.capacity() + arena_.capacity() +
         lines_.capacity() * sizeof(Line) + applications_.capacity() * sizeof(Ref) +
         keys_.capacity() * sizeof(keys_[0]) + entry_index_.size() * (sizeof(AppKey) + 32) +
         application_index_.size() * 48 + entry_index_.bucket_count() * sizeof(void*) +
         lines_.size() * sizeof(std::uint32_t);
}

}  // namespace morvalen
