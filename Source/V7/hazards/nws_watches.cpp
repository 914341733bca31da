// Severe watch messages: shared lists and the reading side of the busy flag.
#include "hazards/nws_watches.h"

std::vector<TNWSWatchOutlineMessage> WatchOutlineMessages;
std::vector<TNWSSevereWatch> SevereWatches;
std::atomic<bool> WatchesBusy{false};
