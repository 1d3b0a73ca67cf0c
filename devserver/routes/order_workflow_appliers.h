#pragma once

// What each order transition does once the caller's role and the order's status allowed it:
// reads the request, then commits the order as it leaves.

#include "routes/order_workflow.h"
#include "stores/order_store.h"

namespace devserver::order_workflow::appliers {

struct Step {
    DevServer &server;
    const ApiRequest &req;
    const OrderRecord &order;
    const QString &me;
};
using Apply = ApiReply (*)(const Step &);

ApiReply applyModify(const Step &st);
ApiReply applyCancel(const Step &st);
ApiReply applyRequestAcceptance(const Step &st);
ApiReply applyConfirm(const Step &st);
ApiReply applyHandleAcceptance(const Step &st);
ApiReply applyCompletePayment(const Step &st);
ApiReply applyArbitrate(const Step &st);
ApiReply applyReview(const Step &st);

} // namespace devserver::order_workflow::appliers
