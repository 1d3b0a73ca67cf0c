// The production wiring of NimService, apart so that tests of the service link without it.

#include "app/nim_service_defaults.h"

#include "api/nim/nim_file_message_sender.h"
#include "api/nim/nim_service.h"
#include "api/http_client.h"
#include "repository/upload_repository.h"
#include "service/network_service.h"
#include "service/storage_service.h"

void configureNimServiceDefaults()
{
    NimUploader uploader;
    // A failure that has a reason says it: the composer's notice names it.
    uploader.uploadImage = [](QString path) -> QCoro::Task<std::optional<NimUploadedFile>> {
        const auto up = co_await UploadRepository::instance().uploadImageFile(path);
        if (up.isFailure())
            throw NimServiceException(QStringLiteral("upload image error"), up.message());
        co_return NimUploadedFile{up.data().url, up.data().name, up.data().width, up.data().height, up.data().md5,
                                  up.data().size};
    };
    uploader.uploadDoc = [](QString path) -> QCoro::Task<std::optional<NimUploadedFile>> {
        const auto up = co_await UploadRepository::instance().uploadDocFile(path);
        if (up.isFailure())
            throw NimServiceException(QStringLiteral("upload file error"), up.message());
        co_return NimUploadedFile{up.data().url, up.data().name, 0, 0, up.data().md5, up.data().size};
    };
    NimService::instance().setUploader(uploader);

    // The network back after a loss: the IM link does not wait out its reconnect back-off.
    static const utils::Subscription networkBack =
        NetworkService::instance().isOnline().stream().listen([wasOnline = false](bool online) mutable {
            if (online && !wasOnline)
                NimService::instance().reconnectNow();
            wasOnline = online;
        });
}

void configureBackendAccess()
{
    HttpClient::setTokenProvider([] { return StorageService::instance().getToken(); });
    HttpClient::setDeviceIdProvider([] { return StorageService::instance().deviceId(); });
}
