// Settings page: placeholder until the settings page lands.
export function settingsPage() {
  return `<header class="head"><div class="head-txt"><div class="eyebrow">Tallimo</div><h1 class="display">Réglages</h1></div></header>`;
}
export function bindSettingsPage() {}
