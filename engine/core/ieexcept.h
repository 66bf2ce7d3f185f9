// The engine's exception tree. Messages are UTF-8. EAbort is the silent one:
// the programs' action guard swallows it without a message box.
#pragma once

#include <exception>
#include <string>

namespace ie {

class Exception : public std::exception {
public:
    // Every class below inherits this constructor, so each is raised with a message and none can
    // be made without one.
    explicit Exception(std::string message) : message_(std::move(message)) {}
    // The pointer belongs to this object's string and is valid only while the exception lives.
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// The inherited constructors are all a derived class adds; its type alone tells handlers what
// failed. The semicolon comes from each use.
#define IE_DECLARE_EXCEPTION(Name, Base)             \
    class Name : public Base {                       \
    public:                                          \
        using Base::Base;                            \
    }

// It derives from Exception, so a handler that treats it differently must stand before one for
// Exception.
IE_DECLARE_EXCEPTION(EAbort, Exception);
IE_DECLARE_EXCEPTION(EStreamError, Exception);
IE_DECLARE_EXCEPTION(EFOpenError, EStreamError);
IE_DECLARE_EXCEPTION(EFCreateError, EStreamError);
IE_DECLARE_EXCEPTION(EReadError, EStreamError);
IE_DECLARE_EXCEPTION(EWriteError, EStreamError);
// Not a stream error: a handler for EStreamError misses the failure to create a temporary file,
// which raises this class.
IE_DECLARE_EXCEPTION(EInOutError, Exception);
IE_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
IE_DECLARE_EXCEPTION(EConvertError, Exception);
IE_DECLARE_EXCEPTION(EIEJpegException, Exception);
IE_DECLARE_EXCEPTION(EZLibError, Exception);
IE_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
IE_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

#undef IE_DECLARE_EXCEPTION

}  // namespace ie
