// The availability loop of the model.
#include "library/LibraryModel.h"

namespace kerravine {

void LibraryModel::refreshAvailability() {
    refreshRequested_ = true;
}

void LibraryModel::whenAvailabilityIdle(std::function<void()> fn) {
    fn();
}

}  // namespace kerravine
