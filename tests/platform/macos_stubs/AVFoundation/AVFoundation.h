// Syntax check only: the part of AVFoundation's capture interface that
// Orlavo uses (the microphone permission), declared as Apple documents it.
// Never part of a real build.
#pragma once
#import <Foundation/Foundation.h>

typedef NSString* AVMediaType;
extern AVMediaType const AVMediaTypeAudio;

typedef NS_ENUM(NSInteger, AVAuthorizationStatus) {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3
};

@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType;  // macOS 10.14
+ (void)requestAccessForMediaType:(AVMediaType)mediaType
                completionHandler:(void (^)(BOOL granted))handler;              // macOS 10.14
@end
