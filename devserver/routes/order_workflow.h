#pragma once

// The backend's order workflow: every transition checks the caller's order role and the
// order's status on the server, whatever the client shows. After each change the team's
// extension is brought up to date and the "order" card is posted from the system account.
// Money is integer cents; amounts travel as "x.xx" texts.

#include "dev_server.h"

namespace devserver::order_workflow {

inline constexpr int kBadRequest = 1000;
inline constexpr int kNotMember = 1003;
inline constexpr int kOrderNotFound = 3001;
inline constexpr int kForbidden = 3002;
inline constexpr int kWrongStatus = 3003;
inline constexpr int kGroupNotEligible = 3004;
inline constexpr int kInsufficientBalance = 3005;
inline constexpr int kKeyConflict = 3006;
inline constexpr int kAlreadyRated = 3007;
inline constexpr int kOfferNotFound = 3008;

// How long the other side has to answer a modification, an acceptance request or a settlement.
inline constexpr int kAnswerHours = 24;
inline constexpr int kMinLimitMinutes = 5;
inline constexpr int kMaxLimitDays = 366;
inline constexpr int kMaxRemarkLength = 144;
inline constexpr int kMaxKeyLength = 64;
inline constexpr int kMaxOfferLength = 2000;
inline constexpr int kOrderGroupSize = 3;

bool migrate(DevServer &server);

ApiReply create(DevServer &server, const ApiRequest &req);
ApiReply modify(DevServer &server, const ApiRequest &req);
ApiReply cancel(DevServer &server, const ApiRequest &req);
ApiReply requestAcceptance(DevServer &server, const ApiRequest &req);
ApiReply confirm(DevServer &server, const ApiRequest &req);
ApiReply handleAcceptance(DevServer &server, const ApiRequest &req);
ApiReply completePayment(DevServer &server, const ApiRequest &req);
ApiReply arbitrate(DevServer &server, const ApiRequest &req);
ApiReply review(DevServer &server, const ApiRequest &req);
ApiReply byNo(DevServer &server, const ApiRequest &req);
ApiReply markInterested(DevServer &server, const ApiRequest &req);

// The local "yyyy-MM-dd HH:mm:ss" text of the server's present time plus the given minutes.
QString timeText(DevServer &server, qint64 plusMinutes = 0);

} // namespace devserver::order_workflow
