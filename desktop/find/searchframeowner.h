#pragma once

#include <QString>

#include <cstdint>

class TFrmNewSearch;

// What a search tab asks of the window that holds it (the Find window): its count redrawn, its
// search forgotten when it goes, and the folder "Copy to Folder..." copies into. The tab knows the
// window only through this, so neither includes the other.
class TSearchFrameOwner {
  public:
    virtual ~TSearchFrameOwner() = default;

    // Redraws the count label (active tab) or the frame's tab caption.
    virtual void UpdateCount(TFrmNewSearch* frame) = 0;
    // Records a closed search id (also when a frame goes).
    virtual void ForgetSearch(std::int32_t searchId) = 0;
    // The folder to copy into, start proposed; empty when none was chosen.
    virtual QString ChooseCopyFolder(const QString& start) = 0;
};
