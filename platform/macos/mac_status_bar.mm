#include "platform/macos/mac_status_bar.h"

#import <AppKit/AppKit.h>

#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/macos/mac_form_dialog.h"
#include "platform/macos/main_thread.h"

namespace orlavo {
struct MacMenuItem;
}

// Receives the choice of one menu item; AppKit holds menu targets weakly, so
// the item keeps its target alive.
@interface OrlavoMenuTarget : NSObject {
  orlavo::MacStatusBar::State* _state;
  orlavo::MacMenuItem* _item;
}
- (instancetype)initWithState:(orlavo::MacStatusBar::State*)state item:(orlavo::MacMenuItem*)item;
- (void)choose:(id)sender;
@end

// Hears the system ask the application to quit: at logout, from Activity
// Monitor, or from System Settings' "Quit & Reopen" after a permission was
// granted. Without a delegate AppKit would end the process at once, with
// threads still running and temporary files left behind.
@interface OrlavoApplicationDelegate : NSObject <NSApplicationDelegate> {
  orlavo::MacStatusBar::State* _state;
}
- (instancetype)initWithState:(orlavo::MacStatusBar::State*)state;
@end

// Tells the status bar that its menu is about to open; AppKit holds menu
// delegates weakly, so the state keeps it alive. It answers only the one
// delegate method it needs (GNUstep lists the protocol's optional methods
// as required, hence no protocol in the declaration).
@interface OrlavoMenuWatcher : NSObject {
  orlavo::MacStatusBar::State* _state;
}
- (instancetype)initWithState:(orlavo::MacStatusBar::State*)state;
- (void)menuWillOpen:(NSMenu*)menu;
@end

namespace orlavo {

struct MacMenuItem : MenuItem {
  std::string first_title;
  std::string title;                  // the latest title; guarded by the state's mutex
  Command command;                    // guarded by the state's mutex
  bool is_submenu = false;
  bool visible = true;                // guarded by the state's mutex
  std::vector<MacMenuItem*> children;  // nullptr: separator; guarded by the state's mutex
  // AppKit objects, made on the main thread when first needed and only
  // touched there.
  NSMenuItem* menu_item = nil;
  NSMenu* menu = nil;
  OrlavoMenuTarget* target = nil;
};

// Setters store the value under the mutex first and let the main thread show
// whatever is latest when it gets there, so a late block can never bring back
// an old title.
struct MacStatusBar::State {
  std::mutex mutex;
  std::string title;
  std::vector<MacMenuItem*> top;  // nullptr: separator
  std::deque<std::unique_ptr<MacMenuItem>> items;

  // What the application does when the system asks it to quit; under `mutex`.
  std::function<void()> system_quit;
  std::vector<std::function<void()>> menu_opening;  // guarded by the mutex

  // Main thread only.
  NSStatusItem* status_item = nil;
  NSMenu* menu = nil;
  OrlavoApplicationDelegate* delegate = nil;  // NSApp holds its delegate weakly
  bool quitting = false;             // no dialog opens any more
  bool system_quit_pending = false;  // AppKit waits for the reply, which ends the process
  OrlavoMenuWatcher* watcher = nil;

  void menu_will_open() {
    std::vector<std::function<void()>> refreshes;
    {
      std::lock_guard lock(mutex);
      refreshes = menu_opening;
    }
    for (const auto& refresh : refreshes) refresh();
  }

  NSStatusItem* shown_status_item() {
    if (!status_item) {
      status_item = [[NSStatusBar systemStatusBar] statusItemWithLength:NSVariableStatusItemLength];
      if (menu) status_item.menu = menu;
    }
    return status_item;
  }

  void show_title() {
    std::string latest;
    {
      std::lock_guard lock(mutex);
      latest = title;
    }
    shown_status_item().button.title = ns_string(latest);
  }

  NSMenuItem* menu_item_of(MacMenuItem& item) {
    if (!item.menu_item) {
      item.menu_item = [[NSMenuItem alloc] initWithTitle:@"" action:nullptr keyEquivalent:@""];
      if (item.is_submenu) {
        item.menu = [[NSMenu alloc] initWithTitle:@""];
        item.menu.autoenablesItems = NO;  // enabled means "has a command", nothing else
        item.menu_item.submenu = item.menu;
      } else {
        item.target = [[OrlavoMenuTarget alloc] initWithState:this item:&item];
        item.menu_item.target = item.target;
        item.menu_item.action = @selector(choose:);
      }
      show_item(item);
    }
    return item.menu_item;
  }

  void show_item(MacMenuItem& item) {
    std::string latest;
    bool enabled;
    bool visible;
    {
      std::lock_guard lock(mutex);
      latest = item.title;
      enabled = item.is_submenu || static_cast<bool>(item.command);
      visible = item.visible;
    }
    NSMenuItem* shown = menu_item_of(item);
    shown.title = ns_string(latest);
    if (item.is_submenu) item.menu.title = shown.title;
    shown.enabled = enabled;
    shown.hidden = !visible;
  }

  // Ends the event loop once no dialog is open: -stop: ends only the
  // innermost loop, which would be the dialog's.
  void end_loop() {
    quitting = true;
    if (NSApp.modalWindow) {
      // Called back from the dialog's run loop, not from its own window:
      // abortModal is the way to end it from there.
      [NSApp abortModal];
      queue_on_main_thread(^{
        end_loop();
      });
      return;
    }
    if (system_quit_pending) return;  // the reply to the system ends the process
    [NSApp stop:nil];
    // -stop: takes effect after the next event, so one is posted.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:YES];
  }

  // The system asks to quit. The application quits as its quit command does
  // and winds down on a thread of its own (the wind-down waits for threads
  // that may need the main thread meanwhile); AppKit runs the main thread's
  // loop until the reply, and the reply ends the process.
  NSApplicationTerminateReply termination_asked() {
    std::function<void()> end;
    {
      std::lock_guard lock(mutex);
      end = system_quit;
    }
    if (!end) return NSTerminateNow;  // no application yet, nothing to wind down
    if (system_quit_pending) return NSTerminateLater;
    try {
      std::thread([end] {
        try {
          end();
        } catch (...) {
          // Quitting goes on: the process ends with the reply all the same.
        }
        queue_on_main_thread(^{
          [NSApp replyToApplicationShouldTerminate:YES];
        });
      }).detach();
    } catch (const std::system_error&) {
      return NSTerminateNow;
    }
    system_quit_pending = true;
    return NSTerminateLater;
  }

  // The command runs once the menu has closed, with the item chosen.
  void choose(MacMenuItem& item) {
    Command command;
    {
      std::lock_guard lock(mutex);
      command = item.command;
    }
    if (!command) return;
    MacMenuItem* chosen = &item;
    // Queued on the main run loop, not run inside the menu's action; a
    // dialog the command opens keeps the other main-thread work going.
    queue_on_main_thread(^{
      @autoreleasepool {
        command(*chosen);
      }
    });
  }
};

namespace {

MacMenuItem& as_mac(MenuItem& item) { return static_cast<MacMenuItem&>(item); }

// Gives the keyboard back to the application that had it before a dialog.
// Under cooperative activation (macOS 14 and later) only the active
// application can pass activation on: Orlavo yields to it, then asks for it
// to be activated.
void hand_focus_back(NSRunningApplication* previous) {
  if (!previous || previous.terminated) return;
  if (@available(macOS 14.0, *)) {
    [NSApp yieldActivationToApplication:previous];
    [previous activateFromApplication:[NSRunningApplication currentApplication] options:0];
  } else {
    [previous activateWithOptions:0];
  }
}

// An accessory application is never in front by itself: Orlavo comes to the
// front for a dialog and afterwards hands the focus back to the application
// that had it, so that the next paste lands there and not in Orlavo. The
// dialog's window is made key, so that once Orlavo is active the user types
// into it at once, also when no click of the user's opened it (the alert at
// launch, the key prompt from the readiness check). Once quitting, no dialog
// opens: it answers as if aborted.
NSModalResponse run_in_front(const MacStatusBar::State& state, NSAlert* alert) {
  if (state.quitting) return NSModalResponseAbort;
  NSRunningApplication* previous = [NSWorkspace sharedWorkspace].frontmostApplication;
  if ([previous isEqual:[NSRunningApplication currentApplication]]) previous = nil;
  if (@available(macOS 14.0, *)) {
    [NSApp activate];  // a request, which the system may turn down
  } else {
#if !defined(__MAC_OS_X_VERSION_MIN_REQUIRED) || __MAC_OS_X_VERSION_MIN_REQUIRED < 140000
    [NSApp activateIgnoringOtherApps:YES];
#endif
  }
  [alert layout];
  [alert.window makeKeyAndOrderFront:nil];
  [alert.window orderFrontRegardless];  // in front even if the activation was turned down
  const NSModalResponse response = [alert runModal];
  hand_focus_back(previous);
  return response;
}

// Command+X, C, V, A and Z reach a text field through the main menu's key
// equivalents. An accessory application shows no main menu, but without one
// these keys do nothing, and the API key could not be pasted into its dialog.
NSMenu* edit_menu_bar() {
  NSMenu* edit = [[NSMenu alloc] initWithTitle:@"編輯"];
  [edit addItemWithTitle:@"還原" action:@selector(undo:) keyEquivalent:@"z"];
  [edit addItemWithTitle:@"剪下" action:@selector(cut:) keyEquivalent:@"x"];
  [edit addItemWithTitle:@"拷貝" action:@selector(copy:) keyEquivalent:@"c"];
  [edit addItemWithTitle:@"貼上" action:@selector(paste:) keyEquivalent:@"v"];
  [edit addItemWithTitle:@"全選" action:@selector(selectAll:) keyEquivalent:@"a"];
  NSMenuItem* edit_item = [[NSMenuItem alloc] initWithTitle:@"編輯" action:nullptr keyEquivalent:@""];
  edit_item.submenu = edit;
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
  [bar addItem:edit_item];
  return bar;
}

}  // namespace

MacStatusBar::MacStatusBar() : state_(std::make_unique<State>()) {
  @autoreleasepool {
    [NSApplication sharedApplication];
    [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
    NSApp.mainMenu = edit_menu_bar();
    state_->delegate = [[OrlavoApplicationDelegate alloc] initWithState:state_.get()];
    NSApp.delegate = state_->delegate;
  }
}

// The bar lives until the process ends; blocks still queued for it then are
// never run.
MacStatusBar::~MacStatusBar() = default;

void MacStatusBar::set_title(std::string title) {
  {
    std::lock_guard lock(state_->mutex);
    state_->title = std::move(title);
  }
  State* state = state_.get();
  on_main_thread(^{
    @autoreleasepool {
      state->show_title();
    }
  });
}

MenuItem& MacStatusBar::item(std::string title, Command command) {
  auto made = std::make_unique<MacMenuItem>();
  made->first_title = title;
  made->title = std::move(title);
  made->command = std::move(command);
  std::lock_guard lock(state_->mutex);
  state_->items.push_back(std::move(made));
  return *state_->items.back();
}

MenuItem& MacStatusBar::submenu(std::string title) {
  MacMenuItem& made = as_mac(item(std::move(title)));
  made.is_submenu = true;  // before anyone else can see the item
  return made;
}

void MacStatusBar::set_item_title(MenuItem& item, std::string title) {
  MacMenuItem* target = &as_mac(item);
  {
    std::lock_guard lock(state_->mutex);
    target->title = std::move(title);
  }
  State* state = state_.get();
  on_main_thread(^{
    @autoreleasepool {
      state->show_item(*target);
    }
  });
}

void MacStatusBar::remove_command(MenuItem& item) {
  MacMenuItem* target = &as_mac(item);
  {
    std::lock_guard lock(state_->mutex);
    target->command = nullptr;
  }
  State* state = state_.get();
  on_main_thread(^{
    @autoreleasepool {
      state->show_item(*target);
    }
  });
}

void MacStatusBar::set_visible(MenuItem& item, bool visible) {
  MacMenuItem* target = &as_mac(item);
  {
    std::lock_guard lock(state_->mutex);
    target->visible = visible;
  }
  State* state = state_.get();
  on_main_thread(^{
    @autoreleasepool {
      state->show_item(*target);
    }
  });
}

void MacStatusBar::add(MenuItem& submenu, MenuItem& child) {
  MacMenuItem* parent = &as_mac(submenu);
  MacMenuItem* added = &as_mac(child);
  {
    std::lock_guard lock(state_->mutex);
    parent->children.push_back(added);
  }
  State* state = state_.get();
  on_main_thread(^{
    @autoreleasepool {
      state->menu_item_of(*parent);
      [parent->menu addItem:state->menu_item_of(*added)];
    }
  });
}

void MacStatusBar::add_separator(MenuItem& submenu) {
  MacMenuItem* parent = &as_mac(submenu);
  {
    std::lock_guard lock(state_->mutex);
    parent->children.push_back(nullptr);
  }
  State* state = state_.get();
  on_main_thread(^{
    @autoreleasepool {
      state->menu_item_of(*parent);
      [parent->menu addItem:[NSMenuItem separatorItem]];
    }
  });
}

void MacStatusBar::set_menu(std::vector<MenuEntry> entries) {
  std::vector<MacMenuItem*> top;
  for (MenuEntry entry : entries) top.push_back(entry ? &as_mac(*entry) : nullptr);
  {
    std::lock_guard lock(state_->mutex);
    state_->top = top;
  }
  State* state = state_.get();
  on_main_thread(^{
    @autoreleasepool {
      // An item can be in one menu only: the old menu lets go of them first.
      [state->menu removeAllItems];
      NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
      menu.autoenablesItems = NO;
      for (MacMenuItem* entry : top)
        [menu addItem:entry ? state->menu_item_of(*entry) : [NSMenuItem separatorItem]];
      if (!state->watcher) state->watcher = [[OrlavoMenuWatcher alloc] initWithState:state];
      menu.delegate = (id<NSMenuDelegate>)state->watcher;
      state->menu = menu;
      state->shown_status_item().menu = menu;
    }
  });
}

MenuItem* MacStatusBar::find(MenuItem* submenu, std::string_view first_title) {
  std::lock_guard lock(state_->mutex);
  const auto& list = submenu ? as_mac(*submenu).children : state_->top;
  for (MacMenuItem* entry : list)
    if (entry && entry->first_title == first_title) return entry;
  return nullptr;
}

std::vector<MenuItem*> MacStatusBar::items(MenuItem& submenu) {
  std::lock_guard lock(state_->mutex);
  std::vector<MenuItem*> out;
  for (MacMenuItem* entry : as_mac(submenu).children)
    if (entry) out.push_back(entry);
  return out;
}

TextEntryResult MacStatusBar::text_entry(const TextEntryRequest& request) {
  __block TextEntryResult result;
  const TextEntryRequest* asked = &request;
  State* state = state_.get();
  on_main_thread_and_wait(^{
    @autoreleasepool {
      NSAlert* alert = [[NSAlert alloc] init];
      alert.messageText = ns_string(asked->title);
      alert.informativeText = ns_string(asked->message);
      [alert addButtonWithTitle:ns_string(asked->ok_label)];
      NSButton* cancel = [alert addButtonWithTitle:ns_string(asked->cancel_label)];
      cancel.keyEquivalent = @"\033";  // Esc cancels, as it does for a button titled "Cancel"
      NSTextField* field = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, asked->width, asked->height)];
      field.stringValue = ns_string(asked->default_text);
      alert.accessoryView = field;
      [alert.window setInitialFirstResponder:field];
      result.ok = run_in_front(*state, alert) == NSAlertFirstButtonReturn;
      result.text = utf8_string(field.stringValue);
    }
  });
  return result;
}

void MacStatusBar::alert(std::string title, std::string message, std::optional<std::string> ok_label) {
  const std::string* shown_title = &title;
  const std::string* shown_message = &message;
  const std::optional<std::string>* label = &ok_label;
  State* state = state_.get();
  on_main_thread_and_wait(^{
    @autoreleasepool {
      NSAlert* alert = [[NSAlert alloc] init];
      alert.messageText = ns_string(*shown_title);
      alert.informativeText = ns_string(*shown_message);
      if (*label) [alert addButtonWithTitle:ns_string(**label)];  // else AppKit's own "OK"
      run_in_front(*state, alert);
    }
  });
}

void MacStatusBar::when_menu_opens(std::function<void()> refresh) {
  std::lock_guard lock(state_->mutex);
  state_->menu_opening.push_back(std::move(refresh));
}

FormResult MacStatusBar::form(const FormRequest& request) {
  __block FormResult result;
  const FormRequest* asked = &request;
  State* state = state_.get();
  on_main_thread_and_wait(^{
    result = run_form_dialog(*asked, [state](NSAlert* alert) { return run_in_front(*state, alert); });
  });
  return result;
}

void MacStatusBar::quit() {
  // Queued even on the main thread, so a quit asked for before run() still
  // ends it.
  State* state = state_.get();
  queue_on_main_thread(^{
    @autoreleasepool {
      state->end_loop();
    }
  });
}

void MacStatusBar::on_system_quit(std::function<void()> end) {
  std::lock_guard lock(state_->mutex);
  state_->system_quit = std::move(end);
}

int MacStatusBar::run() {
  @autoreleasepool {
    [NSApp run];
  }
  return 0;
}

}  // namespace orlavo

@implementation OrlavoMenuTarget

- (instancetype)initWithState:(orlavo::MacStatusBar::State*)state item:(orlavo::MacMenuItem*)item {
  if ((self = [super init])) {
    _state = state;
    _item = item;
  }
  return self;
}

- (void)choose:(id)sender {
  (void)sender;
  _state->choose(*_item);
}

@end

@implementation OrlavoApplicationDelegate

- (instancetype)initWithState:(orlavo::MacStatusBar::State*)state {
  if ((self = [super init])) _state = state;
  return self;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  return _state->termination_asked();
}

@end

@implementation OrlavoMenuWatcher

- (instancetype)initWithState:(orlavo::MacStatusBar::State*)state {
  if ((self = [super init])) _state = state;
  return self;
}

- (void)menuWillOpen:(NSMenu*)menu {
  (void)menu;
  _state->menu_will_open();
}

@end
