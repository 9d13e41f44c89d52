/*
 * Checks the version, the updater key and the presence of the embedded page, then fills an
 * AppContext from build constants and the other configuration functions. The checks come before
 * the first field is set, so a caller gets a full context or a failure.
 */
#include "src/config/app_context.h"

#include "build_config.h"
#include "src/config/assets.h"

namespace talvoro::config {

Result<AppContext> build_app_context() { return build_app_context(build::kMediaProjectOrigin); }

Result<AppContext> build_app_context(std::string_view media_origin) {
  auto version = parse_semver(build::kVersion);
  if (!version) return fail("versi aplikasi tidak sah: " + std::string(build::kVersion));
  auto key = parse_updater_key(build::kUpdaterPublicKey);
  if (!key) return fail(key.error());
  // Only looks for the table entry; the page is not decompressed here.
  if (!asset_sizes("/index.html")) return fail("halaman antarmuka tidak tertanam");

  AppContext ctx;
  ctx.product_name = std::string(build::kProductName);
  ctx.version = *version;
  ctx.version_text = std::string(build::kVersion);
  ctx.identifier = std::string(build::kAppIdentifier);
  ctx.package_name = std::string(kPackageName);
  ctx.description = package_description();
  // With the build's media origin this equals the policy header that lookup_asset gives the page.
  ctx.csp = csp_production_with_hashes(page_script_hashes(), media_origin);
  ctx.link_scheme = std::string(kLinkScheme);
  ctx.updater_endpoint = updater_endpoint();
  ctx.updater_key = std::move(key).value();
  ctx.updater_install_mode = std::string(kUpdaterInstallMode);
  ctx.window_icon = draw_window_icon(32);
#ifdef TALVORO_DEV_BUILD
  ctx.dev_url = std::string(kDevUrl);
  ctx.dev_csp = csp_development();
#endif
  return ctx;
}

}  // namespace talvoro::config
