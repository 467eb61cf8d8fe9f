#pragma once

#include "platform/exception.h"

// Every error of the XML record API (the parser's reason for a text that is not well formed, a
// path that selects nothing in Find, an invalid name, a bad path, ...). Apart from the record API
// so that the DOM and the path walker below it raise it without including the records.
class EXML : public Exception {
  public:
    using Exception::Exception;
};
