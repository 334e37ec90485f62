// Rules page: placeholder until the rules page lands.
export function rulesPage() {
  return `<header class="head"><div class="head-txt"><div class="eyebrow">Apprentissage</div><h1 class="display">Règles retenues</h1></div></header>`;
}
export function bindRulesPage() {}
