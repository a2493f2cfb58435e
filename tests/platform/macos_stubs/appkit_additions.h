// Syntax check only: AppKit and Foundation interfaces that Orlavo uses and
// GNUstep lacks, declared as Apple documents them. Included before every file that
// the check compiles; never part of a real build.
#pragma once
#import <AppKit/AppKit.h>

@interface NSStatusItem (OrlavoCheck)
@property(readonly, strong) NSStatusBarButton* button;  // macOS 10.10
@end

typedef NS_ENUM(NSInteger, NSPasteboardAccessBehavior) {  // macOS 15.4
  NSPasteboardAccessBehaviorDefault = 0,
  NSPasteboardAccessBehaviorAsk = 1,
  NSPasteboardAccessBehaviorAlwaysAllow = 2,
  NSPasteboardAccessBehaviorAlwaysDeny = 3
};

@interface NSPasteboard (OrlavoCheck)
- (NSInteger)clearContents;                               // macOS 10.6
@property(readonly, copy) NSArray<NSPasteboardItem*>* pasteboardItems;  // macOS 10.6
- (BOOL)writeObjects:(NSArray*)objects;                   // macOS 10.6
@property(readonly) NSPasteboardAccessBehavior accessBehavior;  // macOS 15.4
@end

typedef struct {  // macOS 10.10
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo (OrlavoCheck)
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;  // macOS 10.10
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
- (void)yieldActivationToApplication:(NSRunningApplication*)application;      // macOS 14
@end

@interface NSRunningApplication (OrlavoCheck)
- (BOOL)activateFromApplication:(NSRunningApplication*)application
                        options:(NSApplicationActivationOptions)options;  // macOS 14
@end

@interface NSAlert (OrlavoCheck)
@property(strong) NSView* accessoryView;  // macOS 10.5
- (void)layout;                           // macOS 10.5
@end

// The macOS 10.12 name of the application-defined event type.
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;

@interface NSTextField (OrlavoCheck)
@property(copy) NSString* placeholderString;  // macOS 10.10
@end
