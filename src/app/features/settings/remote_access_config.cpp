/*
 * Reads the NAS's remote-access settings from JSON, applies partial changes to them and projects
 * them onto a connection profile. Each step returns a new value and leaves its inputs as they
 * were. The projection mixes two sources: switches and addresses come from the settings, while
 * what the settings do not know is carried over from the profile.
 */
#include "features/settings/remote_access_config.h"

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// The fallback stands in when the reader yields no value; a text that is present but empty is
// kept.
QString textOr(const QJsonObject& json, const char* key, const QString& fallback = QString()) {
  return json_read::text(json, QLatin1String(key)).value_or(fallback);
}

bool flagOf(const QJsonObject& json, const char* key) {
  return json_read::flag(json, QLatin1String(key)).value_or(false);
}

}  // namespace

RemoteAccessConfig RemoteAccessConfig::fromJson(const QJsonObject& json) {
  RemoteAccessConfig config;
  config.cloudflareEnabled = flagOf(json, "cloudflare_enabled");
  config.cloudflareUrl = textOr(json, "cloudflare_url");
  config.cloudflareConfigured = flagOf(json, "cloudflare_configured");
  config.cloudflareHostname = textOr(json, "cloudflare_hostname");
  config.customDomain = textOr(json, "custom_domain");
  config.customDomainEnabled = flagOf(json, "custom_domain_enabled");
  config.acmeEmail = textOr(json, "acme_email");
  config.p2pEnabled = flagOf(json, "p2p_enabled");
  config.natType = textOr(json, "nat_type", QStringLiteral("unknown"));
  config.larkspenAddress = flagOf(json, "larkspen_address");
  config.larkspenAddressWarning = textOr(json, "larkspen_address_warning");
  config.larkspenAddressDisabled = flagOf(json, "larkspen_address_disabled");
  return config;
}

RemoteAccessConfig RemoteAccessConfig::copyWith(const RemoteAccessChanges& changes) const {
  // Starting from a full copy carries over the fields a change cannot name, such as customDomain
  // and natType.
  RemoteAccessConfig copy = *this;
  // Only an absent change keeps the old value: a given false or empty string replaces it.
  copy.cloudflareEnabled = changes.cloudflareEnabled.value_or(cloudflareEnabled);
  copy.cloudflareHostname = changes.cloudflareHostname.value_or(cloudflareHostname);
  copy.cloudflareUrl = changes.cloudflareUrl.value_or(cloudflareUrl);
  copy.customDomainEnabled = changes.customDomainEnabled.value_or(customDomainEnabled);
  copy.larkspenAddress = changes.larkspenAddress.value_or(larkspenAddress);
  copy.p2pEnabled = changes.p2pEnabled.value_or(p2pEnabled);
  return copy;
}

ProfileBlocks RemoteAccessConfig::toProfileBlocks(const ConnectionProfile& profile) const {
  ProfileBlocks blocks;
  const QString tunnel = cloudflareHostname.isEmpty() ? cloudflareUrl : QStringLiteral("https://") + cloudflareHostname;
  blocks.cloudflare.enabled = cloudflareEnabled;
  // Switching the tunnel off, or having no address for it, keeps the profile's URL instead of
  // blanking it.
  blocks.cloudflare.url = !cloudflareEnabled || tunnel.isEmpty() ? profile.cloudflare.url : tunnel;
  blocks.cloudflare.healthy = profile.cloudflare.healthy;
  blocks.cloudflare.portNote = profile.cloudflare.portNote;

  blocks.customDomain.domain = customDomain.isEmpty() ? profile.customDomain.domain : customDomain;
  blocks.customDomain.enabled = customDomainEnabled;
  blocks.customDomain.healthy = profile.customDomain.healthy;
  blocks.customDomain.certExpiry = profile.customDomain.certExpiry;

  blocks.p2p = profile.p2p;
  // Peer-to-peer needs the profile's public key: with p2pEnabled true and an empty key the block
  // stays disabled.
  blocks.p2p.enabled = p2pEnabled && !profile.p2p.publicKey.isEmpty();
  return blocks;
}

CloudflareZone CloudflareZone::fromJson(const QJsonObject& json) {
  return {.id = textOr(json, "id"), .name = textOr(json, "name")};
}

}  // namespace lk
