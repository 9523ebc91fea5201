import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.AccountDeletion
import Larkspen.Auth.Phone

// The screen of /verify-phone, where the router sends a signed-in user whose phone
// is not verified: the phone form in a card, the account-deletion link below.
Item {
    id: page
    objectName: "phone-verification-screen"

    property var route: null

    AuthScaffold {
        anchors.fill: parent
        subtitle: "Verify phone"

        child: Column {
            id: content
            spacing: 16

            AppCard {
                objectName: "phone-verification-card"
                width: content.width
                inset: 24
                PhoneEntryForm {
                    width: content.width - 48
                }
            }
            DeleteAccountLink {
                width: content.width
            }
        }
    }
}
