/*
 * Speaks a line protocol with a server: a command is one letter followed by its text, and the
 * reply is a line starting with '+' or '-'. Connect yields a client that has been greeted; Login
 * comes next, then the operations. Item operations send just the selections that differ from the
 * cached file_, application_, key_ and window_, then the command that reads or writes. Exchange
 * and ReadLine carry the traffic, and once an error is stored in broken_ the transport is gone and
 * later exchanges return that error. session_ remembers accepted lines so that RestoreSession can
 * replay them on a new client.
 */
#include "client/client.h"

#include "client/hex.h"
#include "client/name_list.h"
#include "client/socket_transport.h"

namespace morvalen::client {
namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;
// Directory lines kept for RestoreSession (each at most kMaxNameLength bytes).
constexpr std::size_t kMaxDirectoryLines = 256;

constexpr char kTlsPortHint[] = "use --tls (or tls = 1 in the hosts file)";

// True for a C line's path that does not depend on the working directory.
bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return true;
  // Accepts "C:\data" and "C:/data" but not "C:data", which is relative to the current directory
  // of its drive.
  return path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A text that travels after a command letter must not end the line early or be cut.
std::optional<Error> CheckText(std::string_view what, std::string_view text,
                               std::size_t max_length) {
  // The length is given because a plain literal would end at its NUL and leave that byte
  // unchecked.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Error{ErrorKind::kInvalidArgument,
                 std::string(what) + " " + Quoted(text) + " holds a line end or NUL byte"};
  }
  if (text.size() > max_length) {
    return Error{ErrorKind::kInvalidArgument,
                 std::string(what) + " is longer than " + std::to_string(max_length) + " bytes"};
  }
  return std::nullopt;
}

std::optional<Error> CheckName(std::string_view what, std::string_view name) {
  return CheckText(what, name, kMaxNameLength);
}

// Rounds up, so 1500 ms reads "2 s" and 1 ms reads "1 s" rather than "0 s".
std::string Seconds(std::chrono::milliseconds duration) {
  return std::to_string((duration.count() + 999) / 1000) + " s";
}

// A connected transport to `address`, with TLS when the options ask for it.
Result<std::unique_ptr<Transport>> ConnectTransport(const std::string& host,
                                                    const SocketAddress& address,
                                                    const ClientOptions& options) {
  if (!options.tls.enabled) return ConnectSocket(address, options.connect_timeout);
  Result<platform::UniqueFd> socket = ConnectSocketFd(address, options.connect_timeout);
  if (!socket) return socket.error();
  return StartTls(std::move(*socket), host, options.tls, options.connect_timeout);
}

}  // namespace

std::string Describe(const Item& item) {
  return "key " + Quoted(item.key) + " of application " + Quoted(item.application) + " in " +
         Quoted(item.file);
}

// Tries the resolved addresses in order and returns the first that also greets properly, so an
// address that accepts but stays silent does not end the search. If none works, the error joins
// the reasons with "; ".
Result<Client> Client::Connect(const std::string& host, std::uint16_t port,
                               const ClientOptions& options) {
  Result<std::vector<SocketAddress>> addresses = ResolveHost(host, port);
  if (!addresses) return addresses.error();
  std::string reasons;
  for (const SocketAddress& address : *addresses) {
    Result<std::unique_ptr<Transport>> transport = ConnectTransport(host, address, options);
    Status greeted = transport ? Status(Done{}) : Status(transport.error());
    if (transport) {
      Client client(std::move(*transport), options);
      greeted = client.ReadGreeting();
      if (greeted) return client;
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += greeted.error().message;
  }
  return Error{ErrorKind::kConnectFailed,
               "cannot connect to " + host + " port " + std::to_string(port) + ": " + reasons};
}

// The framer's limit allows two hex digits per value byte plus three more characters, and at least
// 4096: a maximum of 1000 bytes gives 2003, so 4096 applies. Application, key and window start
// with the values assumed for a new session and need no command at first; file_ starts unset, so
// the first SelectItem sends F.
Client::Client(std::unique_ptr<Transport> transport, const ClientOptions& options)
    : transport_(std::move(transport)),
      options_(options),
      framer_(std::max<std::size_t>(2 * options.max_value_bytes + 3, 4096)),
      application_(""),
      key_(""),
      window_(std::pair<std::uint32_t, std::optional<std::uint32_t>>{0, std::nullopt}) {}

Client::~Client() = default;

// Ends the connection for good: broken_ keeps the reason for later calls, and the transport is
// dropped with it. The two change together, so code that finds broken_ empty may use transport_.
Error Client::Lost(std::string message) {
  broken_ = Error{ErrorKind::kConnectionLost, std::move(message)};
  transport_.reset();
  return *broken_;
}

void Client::Forget() {
  file_.reset();
  application_.reset();
  key_.reset();
  window_.reset();
}

Result<std::string> Client::ReadLine() {
  if (broken_) return *broken_;
  std::string buffer(kReceiveChunk, '\0');
  for (;;) {
    // Looks for a buffered line before receiving, since one receive can bring several lines;
    // waiting first could time out with the reply already here.
    if (std::optional<std::string> line = framer_.Next()) return std::move(*line);
    if (framer_.overflowed()) {
      broken_ =
          Error{ErrorKind::kProtocol, "the server sent a line longer than the limit (" +
                                          std::to_string(2 * options_.max_value_bytes) + " bytes)"};
      transport_.reset();
      return *broken_;
    }
    const Received got = transport_->Receive(buffer.data(), buffer.size(), options_.reply_timeout);
    switch (got.status) {
      case ReceiveStatus::kData:
        framer_.Append(std::string_view(buffer.data(), got.count));
        break;
      case ReceiveStatus::kClosed:
        return Lost("the server closed the connection");
      case ReceiveStatus::kTimedOut:
        return Lost("no reply from the server within " + Seconds(options_.reply_timeout));
      case ReceiveStatus::kFailed:
        return Lost("the connection failed");
    }
  }
}

// Sends one line and waits for its reply before anything else goes out, so replies need no
// matching. A returned reply is non-empty and starts with '+' or '-', which is why callers may use
// front() and substr(1) unchecked.
Result<std::string> Client::Exchange(std::string_view line) {
  if (broken_) return *broken_;
  std::string wire(line);
  wire += '\n';
  if (!transport_->Send(wire, options_.reply_timeout)) return Lost("the connection failed");
  Result<std::string> reply = ReadLine();
  if (reply && (reply->empty() || (reply->front() != '+' && reply->front() != '-'))) {
    broken_ = Error{ErrorKind::kProtocol,
                    "unexpected reply " + Quoted(reply->substr(0, 80)) + " from the server"};
    transport_.reset();
    return *broken_;
  }
  return reply;
}

// For commands whose answer is a plain yes or no. Connection errors pass through with their kind;
// '-' becomes kRefused with the caller's text. An answered line also goes to NoteSession,
// whichever way it was answered.
Status Client::Expect(std::string_view line, std::string_view refusal) {
  Result<std::string> reply = Exchange(line);
  if (!reply) return reply.error();
  NoteSession(line, reply->front() == '+');
  if (reply->front() == '-') return Error{ErrorKind::kRefused, std::string(refusal)};
  return Done{};
}

Status Client::ReadGreeting() {
  const auto wait = std::min(options_.greeting_timeout, options_.reply_timeout);
  // One deadline covers the whole greeting, so a server that sends a byte now and then cannot
  // stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string buffer(kReceiveChunk, '\0');
  bool first = true;
  std::optional<std::string> greeting;
  while (!(greeting = framer_.Next())) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const Received got = left.count() > 0 ? transport_->Receive(buffer.data(), buffer.size(), left)
                                          : Received{ReceiveStatus::kTimedOut};
    std::string why;
    if (got.status == ReceiveStatus::kData) {
      const auto type = static_cast<unsigned char>(buffer[0]);
      // TLS records start with a content type from 20 to 24, while a proper greeting starts with
      // '+', byte 43. Only the first data is tested, and not when TLS is already in use.
      if (first && !options_.tls.enabled && type >= 20 && type <= 24) {
        why = "the server answered with TLS: this is its TLS port; " + std::string(kTlsPortHint);
      } else {
        first = false;
        framer_.Append(std::string_view(buffer.data(), got.count));
        if (!framer_.overflowed()) continue;
        why = "the server's greeting is not a line";
      }
    } else if (got.status == ReceiveStatus::kTimedOut) {
      why = "no greeting within " + Seconds(wait);
      if (!options_.tls.enabled) {
        why += "; if this is the server's TLS port, " + std::string(kTlsPortHint);
      }
    } else {
      why = got.status == ReceiveStatus::kClosed ? "the server closed the connection"
                                                 : "the connection failed";
    }
    broken_ = Error{ErrorKind::kConnectFailed, why};
    transport_.reset();
    return *broken_;
  }
  if (*greeting != "+") {
    broken_ = Error{ErrorKind::kConnectFailed,
                    "the server did not greet with '+' but " + Quoted(greeting->substr(0, 80))};
    transport_.reset();
    return *broken_;
  }
  return Done{};
}

Status Client::Login(std::string_view password) {
  // Tested here rather than with CheckText, whose message would repeat the password.
  if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Error{ErrorKind::kInvalidArgument, "the password holds a line end or NUL byte"};
  }
  Result<std::string> reply = Exchange("P" + std::string(password));
  if (!reply) return reply.error();
  if (reply->front() == '-') {
    return Error{ErrorKind::kLoginRefused, "login refused: wrong password"};
  }
  return Done{};
}

Status Client::Quit() {
  Status status = Expect("Q", "the server refused to quit");
  if (!broken_) {
    broken_ = Error{ErrorKind::kConnectionLost, "the session has ended"};
    transport_.reset();
  }
  return status;
}

bool Client::PeerClosed() { return broken_ || transport_ == nullptr || transport_->PeerClosed(); }

// Keeps the lines that rebuild the session's state. For F, A, K and O only the latest accepted
// line counts, and a refusal clears it, just as SelectItem clears its cache before sending. Lines
// from Raw arrive here too, hence the lowercase letters.
void Client::NoteSession(std::string_view line, bool accepted) {
  if (line.empty()) return;
  const std::string text(line);
  switch (line.front()) {
    case 'C':
    case 'c':
      if (!accepted) return;  // a refused C leaves the working directory as it was
      // An absolute path makes the earlier steps irrelevant: after Cdata, Clogs and C/srv only
      // C/srv is kept. It also ends the lost state, because the directory is known again.
      if (IsAbsolutePath(line.substr(1))) {
        session_.directories.clear();
        session_.directories_lost = false;
      }
      // A partial chain would lead to the wrong directory, so when 256 lines are kept the next
      // relative one discards them all, until an absolute path comes.
      if (session_.directories.size() >= kMaxDirectoryLines) {
        session_.directories.clear();
        session_.directories_lost = true;
      }
      if (!session_.directories_lost) session_.directories.push_back(text);
      return;
    case 'F':
    case 'f':
      session_.file = accepted ? std::optional(text) : std::nullopt;
      return;
    case 'A':
    case 'a':
      session_.application = accepted ? std::optional(text) : std::nullopt;
      return;
    case 'K':
    case 'k':
      session_.key = accepted ? std::optional(text) : std::nullopt;
      return;
    case 'O':
    case 'o':
      session_.window = accepted ? std::optional(text) : std::nullopt;
      return;
    default:
      return;
  }
}

// Replays the directories in their original order, since relative ones build on each other, then
// file, application, key and window. Sending through Raw records the lines in this client's own
// session_ as well, so it can be restored from in turn.
Status Client::RestoreSession(const Client& old) {
  std::vector<std::string> lines = old.session_.directories;
  for (const auto* selection :
       {&old.session_.file, &old.session_.application, &old.session_.key, &old.session_.window}) {
    if (*selection) lines.push_back(**selection);
  }
  for (const std::string& line : lines) {
    Result<std::vector<std::string>> reply = Raw(line);
    if (!reply) return reply.error();
    if (reply->front() != "+") {
      return Error{ErrorKind::kRefused,
                   "connected again, but the server refused " + Quoted(line.substr(0, 80))};
    }
  }
  if (old.session_.directories_lost) {
    return Error{ErrorKind::kRefused,
                 "connected again, but the working directory could not be restored"};
  }
  return Done{};
}

Result<std::vector<std::string>> Client::Raw(std::string_view line) {
  if (line.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
    return Error{ErrorKind::kInvalidArgument, "a protocol line holds no LF or NUL byte"};
  }
  // The line may change a selection on the server, so the caches are dropped before it is sent,
  // even if the exchange then fails.
  Forget();
  Result<std::string> reply = Exchange(line);
  if (!reply) return reply.error();
  NoteSession(line, reply->front() == '+');
  std::vector<std::string> lines{std::move(*reply)};
  const bool listing = !line.empty() && (line.front() == 'L' || line.front() == 'l');
  if (listing && lines.front() == "+") {
    for (;;) {
      Result<std::string> next = ReadLine();
      if (!next) return next.error();
      lines.push_back(std::move(*next));
      if (lines.back().empty()) break;
    }
  }
  return lines;
}

// Sends just what differs: two keys of one application cost a single K for the second. The names
// are checked before anything is sent, so a bad key name leaves the server's selections alone.
// Each cache is emptied before its command and set after '+', so a failure leaves it unknown, not
// stale.
Status Client::SelectItem(const Item& item) {
  if (auto bad = CheckName("the file name", item.file)) return *bad;
  if (auto bad = CheckName("the application name", item.application)) return *bad;
  if (auto bad = CheckName("the key name", item.key)) return *bad;
  if (file_ != item.file) {
    file_.reset();  // F replaces the name even when it refuses it
    if (Status s = Expect("F" + item.file, "cannot open INI file " + Quoted(item.file)); !s) {
      return s;
    }
    file_ = item.file;
  }
  if (application_ != item.application) {
    application_.reset();
    if (Status s = Expect("A" + item.application, "A refused"); !s) return s;
    application_ = item.application;
  }
  if (key_ != item.key) {
    key_.reset();
    if (Status s = Expect("K" + item.key, "K refused"); !s) return s;
    key_ = item.key;
  }
  return Done{};
}

// Start 0 without a limit sends a bare "O"; start 0 with a limit puts the comma right after the
// letter.
Status Client::SelectWindow(std::uint32_t start, std::optional<std::uint32_t> limit) {
  const std::pair<std::uint32_t, std::optional<std::uint32_t>> wanted{start, limit};
  if (window_ == wanted) return Done{};
  window_.reset();
  std::string line = "O";
  if (start != 0) line += FormatHexNumber(start);
  if (limit) line += "," + FormatHexNumber(*limit);
  if (Status s = Expect(line, "O refused"); !s) return s;
  window_ = wanted;
  return Done{};
}

// Needs the item and the window selected first. A '-' is an ordinary answer and keeps the
// connection, whereas undecodable data ends it. "+4142" yields "AB".
Result<std::string> Client::ReadValue(const Item& item, std::string_view missing) {
  Result<std::string> reply = Exchange("V");
  if (!reply) return reply.error();
  if (reply->front() == '-') return Error{ErrorKind::kRefused, std::string(missing)};
  std::optional<std::string> bytes = DecodeHex(std::string_view(*reply).substr(1));
  if (!bytes) {
    broken_ = Error{ErrorKind::kProtocol,
                    "the server sent a value that is not hexadecimal for " + Describe(item)};
    transport_.reset();
    return *broken_;
  }
  return std::move(*bytes);
}

Result<std::string> Client::Get(const Item& item) { return GetWindow(item, 0, std::nullopt); }

Result<std::string> Client::GetWindow(const Item& item, std::uint32_t start,
                                      std::optional<std::uint32_t> limit) {
  if (Status s = SelectItem(item); !s) return s.error();
  if (Status s = SelectWindow(start, limit); !s) return s.error();
  return ReadValue(item, "no " + Describe(item));
}

Result<std::uint32_t> Client::Size(const Item& item) {
  if (Status s = SelectItem(item); !s) return s.error();
  Result<std::string> reply = Exchange("S");
  if (!reply) return reply.error();
  if (reply->front() == '-') return Error{ErrorKind::kRefused, "no " + Describe(item)};
  std::optional<std::uint32_t> size = ParseHexNumber(std::string_view(*reply).substr(1));
  if (!size) {
    broken_ = Error{ErrorKind::kProtocol, "the server sent a size that is not a number"};
    transport_.reset();
    return *broken_;
  }
  return *size;
}

Status Client::SetWindow(const Item& item, std::uint32_t start, std::string_view bytes,
                         bool keep_rest) {
  if (item.application.empty() || item.key.empty()) {
    return Error{ErrorKind::kInvalidArgument, "a value needs an application and a key name"};
  }
  if (Status s = SelectItem(item); !s) return s;
  std::optional<std::uint32_t> limit;
  // A limit equal to the byte count confines the write to those bytes; without one the value ends
  // right after them.
  if (keep_rest) limit = static_cast<std::uint32_t>(bytes.size());
  if (Status s = SelectWindow(start, limit); !s) return s;
  return Expect("W" + EncodeHex(bytes), "cannot write " + Describe(item));
}

Status Client::Set(const Item& item, std::string_view value) {
  if (value.size() > 0xFFFFFFFFu) {
    return Error{ErrorKind::kInvalidArgument, "a value holds at most 4294967295 bytes"};
  }
  // At least 1, or the loop would not advance.
  const std::size_t chunk = std::max<std::size_t>(options_.write_chunk_bytes, 1);
  // Also covers an empty value, for which the loop would send nothing and leave the old value in
  // place.
  if (value.size() <= chunk) return SetWindow(item, 0, value, false);
  // Each window without a limit ends the value right after its bytes, so writing the windows
  // in order leaves exactly `value`.
  for (std::size_t start = 0; start < value.size(); start += chunk) {
    // With chunks of 4, 10 bytes go out as 4, 4 and 2 at starts 0, 4 and 8. An error stops the
    // loop with the earlier windows already written.
    if (Status s =
            SetWindow(item, static_cast<std::uint32_t>(start), value.substr(start, chunk), false);
        !s) {
      return s;
    }
  }
  return Done{};
}

Status Client::Delete(const Item& item) {
  if (item.application.empty()) {
    return Error{ErrorKind::kInvalidArgument, "deleting needs an application name"};
  }
  if (Status s = SelectItem(item); !s) return s;
  return Expect("D", "cannot change INI file " + Quoted(item.file));
}

Result<std::vector<std::string>> Client::Applications(const std::string& file) {
  const Item item{file, "", ""};
  // Selecting apart from reading keeps a refused file an error, while a '-' to V is turned into an
  // empty list below.
  if (Status s = SelectItem(item); !s) return s.error();
  if (Status s = SelectWindow(0, std::nullopt); !s) return s.error();
  Result<std::string> list = ReadValue(item, "");
  if (!list) {
    // F accepted the file, so "-" means a list without names.
    if (list.error().kind == ErrorKind::kRefused) return std::vector<std::string>{};
    return list.error();
  }
  return ParseNameList(*list);
}

Result<std::vector<std::string>> Client::Keys(const std::string& file,
                                              const std::string& application) {
  if (application.empty()) {
    return Error{ErrorKind::kInvalidArgument, "listing keys needs an application name"};
  }
  const Item item{file, application, ""};
  Result<std::string> list = GetWindow(item, 0, std::nullopt);
  if (!list) {
    // SelectItem leaves file_ unset when F is refused, so file_ tells a file that cannot be opened
    // from an application that is not there. The first keeps its own message.
    if (list.error().kind != ErrorKind::kRefused || file_ != file) return list.error();
    return Error{ErrorKind::kRefused,
                 "no application " + Quoted(application) + " in " + Quoted(file)};
  }
  return ParseNameList(*list);
}

Status Client::ChangeDirectory(std::string_view path) {
  if (auto bad = CheckName("the path", path)) return *bad;
  return Expect("C" + std::string(path), "no directory " + Quoted(path));
}

Result<std::vector<ListEntry>> Client::List(std::string_view path) {
  if (auto bad = CheckName("the path", path)) return *bad;
  Result<std::string> head = Exchange("L" + std::string(path));
  if (!head) return head.error();
  if (*head != "+") {
    return Error{ErrorKind::kRefused, "cannot list " + Quoted(path) + ": " + *head};
  }
  std::vector<ListEntry> entries;
  for (;;) {
    Result<std::string> line = ReadLine();
    if (!line) return line.error();
    // Ends the list, and guards back() below, which needs a non-empty line. "logs/" becomes the
    // directory "logs".
    if (line->empty()) return entries;
    ListEntry entry;
    entry.directory = line->back() == '/';
    if (entry.directory) line->pop_back();
    entry.name = std::move(*line);
    entries.push_back(std::move(entry));
  }
}

Status Client::MakeDirectory(std::string_view path) {
  if (auto bad = CheckName("the path", path)) return *bad;
  return Expect("M" + std::string(path), "cannot make directory " + Quoted(path));
}

Status Client::Rename(std::string_view from, std::string_view to) {
  if (auto bad = CheckName("the path", from)) return *bad;
  if (auto bad = CheckName("the path", to)) return *bad;
  // A carries the source path here. The cache stays unset afterwards, so the next SelectItem sends
  // its application again.
  application_.reset();
  if (Status s = Expect("A" + std::string(from), "A refused"); !s) return s;
  // R leaves the resolved source path as the selected application.
  return Expect("R" + std::string(to), "cannot rename " + Quoted(from) + " to " + Quoted(to));
}

Status Client::Remove(std::string_view path) {
  if (auto bad = CheckName("the path", path)) return *bad;
  return Expect("X" + std::string(path), "cannot delete " + Quoted(path));
}

Status Client::PostEvent(std::string_view name) {
  if (auto bad = CheckText("the event name", name, kMaxNameLength)) return *bad;
  return Expect("E" + std::string(name), "no event " + Quoted(name));
}

}  // namespace morvalen::client
