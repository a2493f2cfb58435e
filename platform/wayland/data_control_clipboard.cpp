#include "platform/wayland/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ext-data-control-v1-client-protocol.h"
#include "platform/wayland/wl_clipboard.h"
#include "platform/x11/clipboard_program.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace orlavo {
namespace {

using Clock = std::chrono::steady_clock;

// The types a text is offered under, the best first.
constexpr const char* PLAIN_TEXT_TYPES[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

// The two protocols have the same messages in the same order and differ only
// in their names: one set of requests and listeners serves both, given the
// interface descriptions of the one bound.
struct Interfaces {
  const char* name;
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  uint32_t version;
};
const Interfaces EXT = {"ext_data_control_manager_v1", &ext_data_control_manager_v1_interface,
                        &ext_data_control_device_v1_interface, &ext_data_control_source_v1_interface, 1};
const Interfaces WLR = {"zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface,
                        &zwlr_data_control_device_v1_interface, &zwlr_data_control_source_v1_interface, 2};

static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

// The events, with the objects as plain proxies; laid out as the scanner's
// listeners of either protocol.
struct DeviceListener {
  void (*data_offer)(void*, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void*, wl_proxy* device, wl_proxy* offer);
  void (*finished)(void*, wl_proxy* device);
  void (*primary_selection)(void*, wl_proxy* device, wl_proxy* offer);
};
struct SourceListener {
  void (*send)(void*, wl_proxy* source, const char* type, int32_t fd);
  void (*cancelled)(void*, wl_proxy* source);
};
struct OfferListener {
  void (*offer)(void*, wl_proxy* offer, const char* type);
};
static_assert(sizeof(DeviceListener) == sizeof(zwlr_data_control_device_v1_listener) &&
              sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener));
static_assert(sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener));
static_assert(sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener));

template <typename Listener>
void listen(wl_proxy* proxy, const Listener& listener, void* data) {
  wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

void destroy(wl_proxy* proxy, uint32_t opcode) {
  wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// One content on the clipboard, as an offer from whoever owns it.
struct Offer {
  wl_proxy* proxy;
  std::vector<std::string> types;
};

// One content Orlavo serves.
struct Source {
  wl_proxy* proxy = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> data;
  Pasteboard::ReadNotice on_read;
  DataControlClipboard::State* state = nullptr;
};

// What the last content Orlavo put on is.
enum class Latest { nothing, text, kept_text, restored };

struct ReadResult {
  std::string data;
  std::string incomplete;
};

// Reads a pipe to its end, within the deadline and the byte limit.
// `most` is what is left of the snapshot's `total`.
ReadResult read_to_end(int fd, Clock::time_point deadline, std::size_t most, std::size_t total,
                       const std::string& type) {
  ReadResult result;
  char buffer[65536];
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{fd, POLLIN, 0};
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) == 0) {
      result.incomplete = "reading " + type + " took longer than the snapshot may";
      return result;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return result;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.incomplete = "reading " + type + " failed";
      return result;
    }
    result.data.append(buffer, static_cast<std::size_t>(n));
    if (result.data.size() > most) {
      result.incomplete = type + " is larger than the " + std::to_string(total) + " bytes a snapshot takes";
      return result;
    }
  }
}

}  // namespace

struct DataControlClipboard::State {
  WaylandLoop& loop;
  const Interfaces* interfaces = nullptr;
  wl_proxy* manager = nullptr;
  wl_proxy* seat = nullptr;
  wl_proxy* device = nullptr;
  std::vector<std::unique_ptr<Offer>> offers;  // announced and not yet replaced
  Offer* selection = nullptr;                  // the clipboard's content now; null when empty
  uint64_t selection_changes = 0;
  std::vector<std::unique_ptr<Source>> sources;  // ours, until cancelled
  Source* latest = nullptr;                      // the last one we put on, while not cancelled
  Latest latest_kind = Latest::nothing;

  explicit State(WaylandLoop& loop) : loop(loop) {}

  ~State() {
    for (auto& source : sources) destroy(source->proxy, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
    for (auto& offer : offers) destroy(offer->proxy, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
    if (device) destroy(device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
    if (manager) destroy(manager, ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
    if (seat) wl_proxy_destroy(seat);
  }

  void forget_offer(wl_proxy* proxy) {
    if (!proxy) return;
    if (selection && selection->proxy == proxy) selection = nullptr;
    std::erase_if(offers, [&](const std::unique_ptr<Offer>& offer) {
      if (offer->proxy != proxy) return false;
      destroy(proxy, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
      return true;
    });
  }

  // Puts a new source on the clipboard, serving `item`.
  Source* put_on(const PasteboardItem& item, Pasteboard::ReadNotice on_read) {
    // The compositor may end the device (`finished`): the seat went away.
    if (!device) throw std::runtime_error("the seat's clipboard device is gone");
    auto source = std::make_unique<Source>();
    source->state = this;
    source->on_read = std::move(on_read);
    source->proxy = wl_proxy_marshal_flags(manager, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                           interfaces->source, wl_proxy_get_version(manager), 0, nullptr);
    for (const auto& [type, data] : item) {
      source->data.emplace_back(type, std::make_shared<const std::string>(data));
      wl_proxy_marshal_flags(source->proxy, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr,
                             wl_proxy_get_version(source->proxy), 0, type.c_str());
    }
    listen(source->proxy, SOURCE_LISTENER, source.get());
    wl_proxy_marshal_flags(device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, wl_proxy_get_version(device),
                           0, source->proxy);
    latest = source.get();
    sources.push_back(std::move(source));
    // Once the call returns, the clipboard holds it for every other program.
    loop.sync();
    return latest;
  }

  bool holds_text() {
    loop.sync();
    return latest && latest_kind == Latest::text;
  }

  static void on_data_offer(void* self, wl_proxy*, wl_proxy* proxy) {
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    listen(proxy, OFFER_LISTENER, offer.get());
    static_cast<State*>(self)->offers.push_back(std::move(offer));
  }
  static void on_selection(void* data, wl_proxy*, wl_proxy* proxy) {
    State& self = *static_cast<State*>(data);
    if (self.selection) self.forget_offer(self.selection->proxy);
    for (auto& offer : self.offers)
      if (offer->proxy == proxy) self.selection = offer.get();
    ++self.selection_changes;
  }
  static void on_finished(void* data, wl_proxy*) {
    State& self = *static_cast<State*>(data);
    destroy(self.device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
    self.device = nullptr;
  }
  // The primary selection (middle-click paste) is not Orlavo's business.
  static void on_primary_selection(void* data, wl_proxy*, wl_proxy* proxy) {
    State& self = *static_cast<State*>(data);
    if (!self.selection || self.selection->proxy != proxy) self.forget_offer(proxy);
  }
  static void on_offer(void* data, wl_proxy*, const char* type) { static_cast<Offer*>(data)->types.push_back(type); }

  static void on_send(void* data, wl_proxy*, const char* type, int32_t fd) {
    Source& source = *static_cast<Source*>(data);
    const auto served = std::find_if(source.data.begin(), source.data.end(),
                                     [&](const auto& entry) { return entry.first == type; });
    if (served == source.data.end()) {
      close(fd);
      return;
    }
    source.state->loop.write_and_close(fd, served->second);
    if (source.on_read) source.on_read();
  }
  static void on_cancelled(void* data, wl_proxy* proxy) {
    Source& source = *static_cast<Source*>(data);
    State& self = *source.state;
    if (self.latest == &source) {
      self.latest = nullptr;
      self.latest_kind = Latest::nothing;
    }
    destroy(proxy, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
    std::erase_if(self.sources, [&](const std::unique_ptr<Source>& s) { return s.get() == &source; });
  }

  static constexpr DeviceListener DEVICE_LISTENER = {on_data_offer, on_selection, on_finished, on_primary_selection};
  static constexpr SourceListener SOURCE_LISTENER = {on_send, on_cancelled};
  static constexpr OfferListener OFFER_LISTENER = {on_offer};
};

DataControlClipboard::DataControlClipboard(WaylandLoop& loop, std::chrono::duration<double> hand_over_limit)
    : loop_(loop), hand_over_limit_(hand_over_limit), state_(std::make_unique<State>(loop)) {
  try {
    loop_.run([&] {
      State& state = *state_;
      for (const Interfaces* interfaces : {&EXT, &WLR}) {
        state.manager = static_cast<wl_proxy*>(loop_.bind(*interfaces->manager, interfaces->version));
        if (state.manager) {
          state.interfaces = interfaces;
          break;
        }
      }
      if (!state.manager) throw std::runtime_error("the compositor offers no data-control protocol");
      state.seat = static_cast<wl_proxy*>(loop_.bind(wl_seat_interface, 1));
      if (!state.seat) throw std::runtime_error("the compositor offers no seat");
      state.device = wl_proxy_marshal_flags(state.manager, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
                                            state.interfaces->device, wl_proxy_get_version(state.manager), 0,
                                            nullptr, state.seat);
      listen(state.device, State::DEVICE_LISTENER, &state);
      loop_.sync();  // the current content
    });
  } catch (...) {
    release_state();  // what was bound is the loop thread's to destroy
    throw;
  }
}

void DataControlClipboard::release_state() {
  try {
    loop_.run([&] { state_.reset(); });
  } catch (...) {
    // The connection is closed: its objects go with it.
  }
}

DataControlClipboard::~DataControlClipboard() {
  std::optional<PasteboardItem> ours;
  try {
    loop_.run([&] {
      state_->loop.sync();
      if (!state_->latest) return;
      ours.emplace();
      for (const auto& [type, data] : state_->latest->data) ours->emplace_back(type, *data);
    });
    if (ours) {
      if (const auto* served = WlClipboard::type_to_serve(*ours))
        run_clipboard_program({"wl-copy", "--type", served->first}, served->second, hand_over_limit_);
    }
  } catch (...) {
    // No wl-copy, or the compositor has gone: the content ends with Orlavo.
  }
  release_state();
}

const char* DataControlClipboard::protocol() const { return state_->interfaces->name; }

PasteboardSnapshot DataControlClipboard::items(const SnapshotLimits& limits) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           limits.time > std::chrono::duration<double>(0) ? limits.time : hand_over_limit_);
  std::vector<std::string> wanted;
  uint64_t changes = 0;
  loop_.run([&] {
    state_->loop.sync();
    if (state_->selection) wanted = WlClipboard::types_to_read(state_->selection->types, limits.types);
    changes = state_->selection_changes;
  });

  PasteboardSnapshot snapshot;
  PasteboardItem item;
  std::size_t bytes = 0;
  for (const std::string& type : wanted) {
    int fd = -1;
    loop_.run([&] {
      if (!state_->selection || state_->selection_changes != changes) return;
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe to read the clipboard");
      wl_proxy_marshal_flags(state_->selection->proxy, ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr,
                             wl_proxy_get_version(state_->selection->proxy), 0, type.c_str(), ends[1]);
      close(ends[1]);  // the request carries a copy of it
      fd = ends[0];
    });
    if (fd < 0) {
      snapshot.incomplete = "the clipboard changed while it was read";
      break;
    }
    ReadResult read = read_to_end(fd, deadline, limits.bytes - bytes, limits.bytes, type);
    close(fd);
    if (!read.incomplete.empty()) {
      snapshot.incomplete = read.incomplete;
      break;
    }
    bytes += read.data.size();
    if (!read.data.empty()) item.emplace_back(type, std::move(read.data));
  }
  if (!item.empty()) snapshot.items.push_back(std::move(item));
  return snapshot;
}

void DataControlClipboard::set_string(const std::string& utf8, ReadNotice on_read) {
  loop_.run([&] {
    PasteboardItem item;
    for (const char* type : PLAIN_TEXT_TYPES) item.emplace_back(type, utf8);
    state_->put_on(item, std::move(on_read));
    state_->latest_kind = Latest::text;
  });
}

bool DataControlClipboard::holds_text() {
  bool holds = false;
  loop_.run([&] { holds = state_->holds_text(); });
  return holds;
}

bool DataControlClipboard::restore(const std::vector<PasteboardItem>& items) {
  bool restored = false;
  loop_.run([&] {
    if (!state_->holds_text()) return;
    state_->put_on(items.empty() ? PasteboardItem{} : items.front(), {});
    state_->latest_kind = Latest::restored;
    restored = true;
  });
  return restored;
}

bool DataControlClipboard::keep_text() {
  bool kept = false;
  loop_.run([&] {
    if (!state_->holds_text()) return;
    state_->latest_kind = Latest::kept_text;
    kept = true;
  });
  return kept;
}

}  // namespace orlavo
