import QtQuick
import Larkspen.Theme

// "Sign-in and codes": the sign-in layout in both forms, the Google mark, the code
// input, a QR code and a claim code.
GallerySection {
    id: section
    title: "Sign-in and codes"

    Flow {
        width: parent.width
        spacing: 24

        // The wide form is drawn at 1024 x 640 and shown at half size (less on a
        // narrow page).
        Item {
            id: wideFrame
            width: Math.min(512, parent.width)
            height: width * 0.625
            clip: true
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 1
                border.color: Theme.colors.outlineVariant
                z: 1
            }
            AuthScaffold {
                objectName: "gallery-auth-wide"
                width: 1024
                height: 640
                scale: wideFrame.width / 1024
                transformOrigin: Item.TopLeft
                heroTitle: "Your files, at home and away"
                heroBody: "Larkspen keeps your photos and documents on your own NAS."
                features: [{ icon: "lock_rounded", label: "End-to-end encrypted folders" },
                           { icon: "sync_rounded", label: "Two-way folder sync" },
                           { icon: "photo_library_rounded", label: "Photo backup" }]
                child: Column {
                    spacing: 12
                    AppText { text: "Sign in"; textStyle: Theme.text.headlineSmall }
                    PrimaryButton { fullWidth: true; label: "Continue in the browser" }
                    SecondaryButton {
                        fullWidth: true
                        label: "Continue with Google"
                        leading: Component { GoogleLogo { width: 18; height: 18 } }
                    }
                }
            }
        }
        // The narrow form.
        Item {
            width: 300
            height: 320
            clip: true
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 1
                border.color: Theme.colors.outlineVariant
                z: 1
            }
            AuthScaffold {
                objectName: "gallery-auth-narrow"
                anchors.fill: parent
                subtitle: "Sign in to access your personal cloud."
                child: PrimaryButton { label: "Continue in the browser" }
            }
        }
        Column {
            spacing: 16
            Row {
                spacing: 16
                GoogleLogo { objectName: "gallery-google-logo" }
                GoogleLogo { width: 48; height: 48 }
            }
            OtpBoxesInput {
                objectName: "gallery-otp"
                width: 316
                autofocus: false
                text: "123"
            }
            ClaimPinText { objectName: "gallery-claim-pin"; code: "482 913" }
            HumanCheck { objectName: "gallery-human-check" }
        }
        QrCodeView {
            objectName: "gallery-qr"
            text: "otpauth://totp/Larkspen:ada@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Larkspen"
            size: 200
        }
    }
}
