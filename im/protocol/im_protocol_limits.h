#pragma once

// The bounds of the IM service, shared by the SDK and the devserver's IM service so that the
// two sides cannot drift apart. Header only: the devserver sees this folder, not the SDK.

namespace im::protocol {

// The longest text a message sent by an account may carry, in UTF-16 code units (as QString
// counts them); the service refuses a longer one with kTextTooLongCode.
inline constexpr int kMaxTextLength = 5000;
inline constexpr int kTextTooLongCode = 7103;

} // namespace im::protocol
