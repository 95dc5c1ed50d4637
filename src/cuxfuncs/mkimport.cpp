#include "cuxfuncs/mkimport.h"

#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "cuxfuncs/prompts.h"
#include "qx40cmds/signedCommand.h"

namespace cuxfuncs {

namespace {

// The password of a part file, asked only the first time the run needs it.
sdk::Result<const sdk::Secret*> partPassword(sdk::UI& ui, std::size_t keynum,
                                             KeyNumPasswords& keyNumPWMap) {
    if (auto it = keyNumPWMap.find(keynum); it != keyNumPWMap.end() && !it->second.empty()) {
        return &it->second;
    }
    auto answer = AskSecret(ui, "Enter the password for key file " + std::to_string(keynum) + "\n");
    if (!answer) return answer.error();
    sdk::Secret& kept = keyNumPWMap[keynum];
    kept = std::move(*answer);
    return &kept;
}

// Opens the part and encrypts it at once, so that the clear part lives only in
// this function's container, which wipes itself when it goes.
sdk::Result<sdk::Bytes> encryptedPart(const KeyPartFile& part, const common::KeyFileFields& fields,
                                      const sdk::Secret& password,
                                      const qx40cmds::ImporterKey& importer) {
    auto clear = common::OpenMkPart(part.fileName, fields, password);
    if (!clear) return clear.error();
    return qx40cmds::EncryptForImporter(importer, *clear);
}

}  // namespace

sdk::Result<sdk::Bytes> KeyPartAdminReq(sdk::UI& ui, const KeyPartFile& part,
                                        const qx40cmds::ImporterKey& importer,
                                        const qx40cmds::AdminRspBlk& latest,
                                        const std::vector<std::string>& skfiles,
                                        KeyNumPasswords& keyNumPWMap) {
    // Read again for every unit: the listing only chose the file.
    auto fields = common::ReadKeyFileFields(part.fileName);
    if (!fields) return fields.error();
    if (common::FieldOrEmpty(*fields, "enckey").empty()) {
        return sdk::Error("Encrypted key field not found in key file " +
                          std::to_string(part.keynum));
    }
    auto password = partPassword(ui, part.keynum, keyNumPWMap);
    if (!password) return password.error();
    auto encrypted = encryptedPart(part, *fields, **password, importer);
    if (!encrypted) return encrypted.error();

    qx40cmds::RecipientInfo2048 keyInfo;
    keyInfo.Initialize(importer.SKI, *encrypted);
    const qx40cmds::AdminBlk ids = qx40cmds::CompleteAdminBlk(latest, {});
    auto block =
        qx40cmds::ImportWKRequest(ids.DomainID, ids.ModuleID, ids.TransactionCounter, keyInfo);
    if (!block) return block.error();
    return qx40cmds::SignedAdminReq(ui, latest, qx40cmds::Encode(*block), skfiles);
}

}  // namespace cuxfuncs
