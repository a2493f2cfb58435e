// Syntax check only: AppKit interfaces that Orlavo uses and GNUstep's AppKit
// lacks, declared as Apple documents them. Included before every file that
// the check compiles; never part of a real build.
#pragma once
#import <AppKit/AppKit.h>

@interface NSStatusItem (OrlavoCheck)
@property(readonly, strong) NSStatusBarButton* button;  // macOS 10.10
@end

@interface NSPasteboard (OrlavoCheck)
- (NSInteger)clearContents;                               // macOS 10.6
@property(readonly, copy) NSArray<NSPasteboardItem*>* pasteboardItems;  // macOS 10.6
- (BOOL)writeObjects:(NSArray*)objects;                   // macOS 10.6
@end

@interface NSMenu (OrlavoCheck)
- (void)removeAllItems;  // macOS 10.6
@end

@interface NSMenuItem (OrlavoCheck)
@property(getter=isHidden) BOOL hidden;  // macOS 10.5
@end

@interface NSApplication (OrlavoCheck)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;  // macOS 10.6
- (void)activate;                                                            // macOS 14
@end

@interface NSAlert (OrlavoCheck)
@property(strong) NSView* accessoryView;  // macOS 10.5
- (void)layout;                           // macOS 10.5
@end

// The macOS 10.12 name of the application-defined event type.
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;
